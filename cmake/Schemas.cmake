# Schema code generation.
#
# Every schema file is compiled by protoc with the same three import roots, so
# that its descriptor name is its path below its root ("Storage/FileInfo.proto",
# "ProductMessages.proto", "proto/rpcline.proto"). All generated message code
# goes into one static library that consumers link whole-archive through the
# interface target vornalith::schemas: every file then registers itself with
# the generated pool before main, whether or not any code refers to it.
#
# A schema file joins the build with one line in its folder's CMakeLists.txt:
#   vornalith_add_schemas(ROOT <import root> FILES <files relative to the root>)

set(VORNALITH_SCHEMA_ROOTS
  "${CMAKE_SOURCE_DIR}/core"
  "${CMAKE_SOURCE_DIR}/Products/Vornal8/MainLib"
  "${CMAKE_SOURCE_DIR}/library/rpcline/src/rpcline")
set(VORNALITH_SCHEMA_GEN_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${VORNALITH_SCHEMA_GEN_DIR}")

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
    set_property(GLOBAL APPEND PROPERTY VORNALITH_SCHEMA_FILES "${root}|${rel}")
  endforeach()
endfunction()

# Optional extra generator (our own protoc plugin for stubs and services).
# Runs protoc (and, with PLUGIN, our stub generator) over one schema file:
#   vornalith_generate_schema_code(<file> ROOTS <import roots> OUT <folder>
#     [PLUGIN <target>] MESSAGE_SOURCE <var> [RPC_SOURCE <var>])
# The file must lie below one of the roots; its outputs keep its path below
# that root.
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
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND protobuf::protoc ${include_args} "--cpp_out=${ARG_OUT}" ${plugin_args} "${file}"
    DEPENDS "${file}" protobuf::protoc ${ARG_PLUGIN}
    COMMENT "Generating code for ${rel}"
    VERBATIM)
  set(${ARG_MESSAGE_SOURCE} "${ARG_OUT}/${stem}.pb.cc" PARENT_SCOPE)
endfunction()

# Set VORNALITH_RPC_PLUGIN_TARGET before vornalith_finish_schemas() to enable
# it, and VORNALITH_RPC_RUNTIME_TARGET to the transport library the generated
# code uses: the stubs and service classes of every schema file then form the
# library vornalith::services.
function(vornalith_finish_schemas)
  get_property(entries GLOBAL PROPERTY VORNALITH_SCHEMA_FILES)
  set(msg_sources "")
  set(rpc_sources "")
  foreach(e IN LISTS entries)
    string(REPLACE "|" "/" file "${e}")
    set(plugin "")
    if(VORNALITH_RPC_PLUGIN_TARGET)
      set(plugin PLUGIN ${VORNALITH_RPC_PLUGIN_TARGET} RPC_SOURCE rpc_source)
    endif()
    vornalith_generate_schema_code("${file}" ROOTS ${VORNALITH_SCHEMA_ROOTS} OUT "${VORNALITH_SCHEMA_GEN_DIR}"
                                   MESSAGE_SOURCE msg_source ${plugin})
    list(APPEND msg_sources "${msg_source}")
    if(VORNALITH_RPC_PLUGIN_TARGET)
      list(APPEND rpc_sources "${rpc_source}")
    endif()
  endforeach()

  add_library(vornalith_schemas_code STATIC ${msg_sources})
  target_include_directories(vornalith_schemas_code PUBLIC "${VORNALITH_SCHEMA_GEN_DIR}")
  target_link_libraries(vornalith_schemas_code PUBLIC protobuf::libprotobuf Threads::Threads)
  target_compile_options(vornalith_schemas_code PRIVATE -w)

  add_library(vornalith_schemas INTERFACE)
  add_library(vornalith::schemas ALIAS vornalith_schemas)
  target_link_libraries(vornalith_schemas INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,vornalith_schemas_code>")
  target_include_directories(vornalith_schemas INTERFACE "${VORNALITH_SCHEMA_GEN_DIR}")

  if(VORNALITH_RPC_PLUGIN_TARGET AND rpc_sources)
    add_library(vornalith_services STATIC ${rpc_sources})
    add_library(vornalith::services ALIAS vornalith_services)
    target_include_directories(vornalith_services PUBLIC "${VORNALITH_SCHEMA_GEN_DIR}")
    target_link_libraries(vornalith_services PUBLIC ${VORNALITH_RPC_RUNTIME_TARGET} vornalith::schemas)
  endif()
endfunction()
