# Generated schema code follows the files it imports: a small project that
# uses cmake/Schemas.cmake generates a.proto (which imports b.proto) and
# b.proto, builds again without change (nothing is generated), then changes
# only b.proto and builds again: a.proto's code must be generated again too.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P schema_dependencies_test.cmake

cmake_minimum_required(VERSION 3.24)

if(NOT SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "SOURCE_DIR and WORK_DIR must be set")
endif()

set(src "${WORK_DIR}/src")
set(bin "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${src}")

file(WRITE "${src}/b.proto" "syntax = \"proto3\";\npackage dep;\nmessage B { int32 x = 1; }\n")
file(WRITE "${src}/a.proto" "syntax = \"proto3\";\npackage dep;\nimport \"b.proto\";\nmessage A { B b = 1; }\n")
file(WRITE "${src}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.24)
project(schema_dependencies LANGUAGES CXX)
find_package(Protobuf REQUIRED)
include(\"${SOURCE_DIR}/cmake/Schemas.cmake\")
vornalith_generate_schema_code(\"${src}/a.proto\" ROOTS \"${src}\" OUT \"${bin}/generated\" MESSAGE_SOURCE a_source)
vornalith_generate_schema_code(\"${src}/b.proto\" ROOTS \"${src}\" OUT \"${bin}/generated\" MESSAGE_SOURCE b_source)
add_custom_target(generate ALL DEPENDS \${a_source} \${b_source})
")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_generated build_output expected)
  foreach(name a b)
    string(FIND "${build_output}" "Generating code for ${name}.proto" at)
    if(name IN_LIST expected AND at EQUAL -1)
      message(FATAL_ERROR "${name}.proto was not generated again:\n${build_output}")
    elseif(NOT name IN_LIST expected AND NOT at EQUAL -1)
      message(FATAL_ERROR "${name}.proto was generated again for nothing:\n${build_output}")
    endif()
  endforeach()
endfunction()

run("configuring" "${CMAKE_COMMAND}" -S "${src}" -B "${bin}" -G "Unix Makefiles")
run("the first build" "${CMAKE_COMMAND}" --build "${bin}")
expect_generated("${output}" "a;b")
run("a build without change" "${CMAKE_COMMAND}" --build "${bin}")
expect_generated("${output}" "")

file(WRITE "${src}/b.proto" "syntax = \"proto3\";\npackage dep;\nmessage B { int32 x = 1; string y = 2; }\n")
run("the build after b.proto changed" "${CMAKE_COMMAND}" --build "${bin}")
expect_generated("${output}" "a;b")

file(REMOVE_RECURSE "${WORK_DIR}")
