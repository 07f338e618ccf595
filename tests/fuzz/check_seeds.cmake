# The seed generator runs against an emulator and writes seeds for every
# fuzzer that has checked-in seeds.
#   cmake -DGENERATOR=<exe> -DWORK_DIR=<scratch> -DSEEDS=<checked-in seeds> -P check_seeds.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${GENERATOR}" "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the seed generator failed (${result}):\n${out}\n${err}")
endif()
file(GLOB kinds RELATIVE "${SEEDS}" "${SEEDS}/*")
if(NOT kinds)
  message(FATAL_ERROR "no checked-in seeds in ${SEEDS}")
endif()
foreach(kind IN LISTS kinds)
  file(GLOB made "${WORK_DIR}/${kind}/*")
  if(NOT made)
    message(FATAL_ERROR "the generator wrote no seeds for ${kind}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
