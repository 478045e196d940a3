# run(COMMAND ... [OUTPUT var] [WORKING_DIRECTORY dir]): runs a command and
# stops the script with its output when it fails; OUTPUT gets its standard
# output, stripped. Shared by the consumer checks, run as `cmake -P`.
function(run)
  cmake_parse_arguments(RUN "" "OUTPUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY ".")
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY "${RUN_WORKING_DIRECTORY}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${RUN_COMMAND}")
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  if(RUN_OUTPUT)
    string(STRIP "${out}" out)
    set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# The host's first line is the version of the header it was built with.
function(expect_version printed version)
  if(NOT printed MATCHES "^Korvan ${version}\n")
    message(FATAL_ERROR "the host was built with a header of another version than ${version}:\n${printed}")
  endif()
endfunction()
