# Schema code generation.
#
# protoc compiles every schema file with its import roots, so that its
# descriptor name is its path below its root ("Storage/FileInfo.proto",
# "ProductMessages.proto", "proto/rpcline.proto"). Generated code lives in the
# build tree and is never edited. Each protoc run also writes the list of
# files it read (--dependency_out), which is the command's depfile: a file is
# generated again when it or any file it imports changes.
#
# Message code goes into a static library that consumers link whole-archive
# through an interface target, so every schema file registers itself with the
# generated pool before main, whether or not any code refers to it. Stubs and
# service classes (our protoc plugin) are generated only for the files that
# define services, into a library of their own.
#
# A product schema file joins the build with one line in its folder's
# CMakeLists.txt:
#   vornalith_add_schemas(ROOT <import root> FILES <files relative to the root>)

set(VORNALITH_SCHEMA_ROOTS
  "${CMAKE_SOURCE_DIR}/core"
  "${CMAKE_SOURCE_DIR}/Products/Vornal8/MainLib")
set(VORNALITH_SCHEMA_GEN_DIR "${CMAKE_BINARY_DIR}/generated")

set_property(GLOBAL PROPERTY VORNALITH_SCHEMA_FILES "")

function(vornalith_add_schemas)
  cmake_parse_arguments(ARG "" "ROOT" "FILES" ${ARGN})
  if(NOT ARG_ROOT OR NOT ARG_FILES)
    message(FATAL_ERROR "vornalith_add_schemas needs ROOT and FILES")
  endif()
  get_filename_component(root "${ARG_ROOT}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT root IN_LIST VORNALITH_SCHEMA_ROOTS)
    message(FATAL_ERROR "${root} is not a schema import root")
  endif()
  foreach(rel IN LISTS ARG_FILES)
    if(NOT EXISTS "${root}/${rel}")
      message(FATAL_ERROR "schema file ${root}/${rel} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY VORNALITH_SCHEMA_FILES "${root}/${rel}")
  endforeach()
endfunction()

# True in <var> when the schema file declares a service. The file is watched,
# so adding or removing a service configures the build again.
function(vornalith_schema_defines_service file var)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(STRINGS "${file}" services REGEX "^[ \t]*service[ \t]+[A-Za-z_]")
  if(services)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Generates the code of one schema file:
#   vornalith_generate_schema_code(<file> ROOTS <import roots> OUT <folder>
#     MESSAGE_SOURCE <var> [PLUGIN <target> RPC_SOURCE <var>])
# The file must lie below one of the roots; its outputs keep its path below
# that root. With PLUGIN our generator writes the stubs and service classes
# beside protoc's message code.
function(vornalith_generate_schema_code file)
  cmake_parse_arguments(ARG "" "OUT;PLUGIN;MESSAGE_SOURCE;RPC_SOURCE" "ROOTS" ${ARGN})
  set(rel "")
  foreach(r IN LISTS ARG_ROOTS)
    file(RELATIVE_PATH candidate "${r}" "${file}")
    if(NOT candidate MATCHES "^\\.\\./")
      set(rel "${candidate}")
      break()
    endif()
  endforeach()
  if(rel STREQUAL "")
    message(FATAL_ERROR "${file} lies below none of the import roots")
  endif()
  string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
  set(include_args "")
  foreach(r IN LISTS ARG_ROOTS)
    list(APPEND include_args "-I${r}")
  endforeach()
  set(outputs "${ARG_OUT}/${stem}.pb.cc" "${ARG_OUT}/${stem}.pb.h")
  set(plugin_args "")
  if(ARG_PLUGIN)
    list(APPEND outputs "${ARG_OUT}/${stem}.rpc.cc" "${ARG_OUT}/${stem}.rpc.h")
    set(plugin_args "--plugin=protoc-gen-rpcline=$<TARGET_FILE:${ARG_PLUGIN}>" "--rpcline_out=${ARG_OUT}")
    set(${ARG_RPC_SOURCE} "${ARG_OUT}/${stem}.rpc.cc" PARENT_SCOPE)
  endif()
  set(depfile "${ARG_OUT}/${stem}.d")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_OUT}"
    COMMAND protobuf::protoc ${include_args} "--cpp_out=${ARG_OUT}" ${plugin_args}
            "--dependency_out=${depfile}" "${file}"
    DEPENDS "${file}" protobuf::protoc ${ARG_PLUGIN}
    DEPFILE "${depfile}"
    COMMENT "Generating code for ${rel}"
    VERBATIM)
  set(${ARG_MESSAGE_SOURCE} "${ARG_OUT}/${stem}.pb.cc" PARENT_SCOPE)
endfunction()

# A library of generated schema code:
#   vornalith_schema_library(<name> ROOTS <import roots> FILES <files> OUT <folder>
#     [SERVICES <services target> RUNTIME <transport target>])
# makes <name>_code (the message code, static) and <name> (an interface target
# that links it whole-archive). With SERVICES, the stubs and service classes
# of the files that define services form the static library <services
# target>, on top of <name> and the transport.
function(vornalith_schema_library name)
  cmake_parse_arguments(ARG "" "OUT;SERVICES;RUNTIME" "ROOTS;FILES" ${ARGN})
  set(msg_sources "")
  set(rpc_sources "")
  foreach(file IN LISTS ARG_FILES)
    set(plugin "")
    if(ARG_SERVICES)
      vornalith_schema_defines_service("${file}" has_service)
      if(has_service)
        set(plugin PLUGIN protoc-gen-rpcline RPC_SOURCE rpc_source)
      endif()
    endif()
    vornalith_generate_schema_code("${file}" ROOTS ${ARG_ROOTS} OUT "${ARG_OUT}" MESSAGE_SOURCE msg_source ${plugin})
    list(APPEND msg_sources "${msg_source}")
    if(plugin)
      list(APPEND rpc_sources "${rpc_source}")
    endif()
  endforeach()

  add_library(${name}_code STATIC ${msg_sources})
  target_include_directories(${name}_code PUBLIC "${ARG_OUT}")
  target_link_libraries(${name}_code PUBLIC protobuf::libprotobuf Threads::Threads)
  # Generated message code is never stepped through: no debug info of its own.
  target_compile_options(${name}_code PRIVATE -w -g0 ${VORNALITH_UNCHECKED_OPTIONS})

  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_code>")
  target_include_directories(${name} INTERFACE "${ARG_OUT}")

  if(ARG_SERVICES)
    if(NOT rpc_sources)
      message(FATAL_ERROR "${name}: no schema file defines a service")
    endif()
    add_library(${ARG_SERVICES} STATIC ${rpc_sources})
    target_include_directories(${ARG_SERVICES} PUBLIC "${ARG_OUT}")
    target_link_libraries(${ARG_SERVICES} PUBLIC ${ARG_RUNTIME} ${name})
  endif()
endfunction()

# The product schemas (vornalith::schemas) and their stubs and service classes
# (vornalith::services, on top of the transport). Called once, after every
# vornalith_add_schemas() and after the transport.
function(vornalith_finish_schemas)
  get_property(files GLOBAL PROPERTY VORNALITH_SCHEMA_FILES)
  vornalith_schema_library(vornalith_schemas ROOTS ${VORNALITH_SCHEMA_ROOTS} FILES ${files}
                           OUT "${VORNALITH_SCHEMA_GEN_DIR}" SERVICES vornalith_services RUNTIME rpcline::rpcline)
  add_library(vornalith::schemas ALIAS vornalith_schemas)
  add_library(vornalith::services ALIAS vornalith_services)
endfunction()
