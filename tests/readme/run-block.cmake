# Runs one README block's host in an empty folder holding copies of the
# sample files it names; fails when the host exits with anything but 0.
#   HOST      the built host
#   WORK_DIR  scratch folder, emptied first
#   SAMPLES   the sample files to copy in (a list, maybe empty)
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(sample ${SAMPLES})
  file(COPY "${sample}" DESTINATION "${WORK_DIR}")
endforeach()
execute_process(COMMAND "${HOST}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${HOST} exited with ${status}")
endif()
