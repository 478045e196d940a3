# Builds parent/, a host's project with Korvan inside it, once through
# add_subdirectory and once through FetchContent, on a configuration with no
# GoogleTest to be found; checks that Korvan brought its library alone (no
# tests, no example) and runs the host. Run by CTest as `cmake -P`.
#
#   SOURCE_DIR    Korvan's sources
#   WORK_DIR      scratch directory, emptied first
#   CONSUMER_DIR  this directory
#   GENERATOR     CMake generator
#   CXX           C++ compiler
#   VERSION       the version the host must print
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)

foreach(var SOURCE_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-subproject.cmake: -D${var}=... is required")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)

foreach(via add_subdirectory FetchContent)
  set(build "${WORK_DIR}/${via}")
  message(STATUS "a host's project with Korvan through ${via}, in ${build}")
  run(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}/parent" -B "${build}" -G "${GENERATOR}"
              "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "-DKORVAN_VIA=${via}"
              "-DKORVAN_SOURCE_DIR=${SOURCE_DIR}" "-DFETCHCONTENT_SOURCE_DIR_KORVAN=${SOURCE_DIR}")
  file(STRINGS "${build}/CMakeCache.txt" options REGEX "^KORVAN_BUILD_(TESTS|EXAMPLES|BENCH|FUZZERS):")
  foreach(option ${options})
    if(NOT option MATCHES ":BOOL=OFF$")
      message(FATAL_ERROR "as a part of another project Korvan must default to ${option} OFF")
    endif()
  endforeach()
  run(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel ${cores})
  if(EXISTS "${build}/korvan/tests" OR EXISTS "${build}/_deps/korvan-build/tests"
     OR EXISTS "${build}/korvan/examples" OR EXISTS "${build}/_deps/korvan-build/examples")
    message(FATAL_ERROR "Korvan added its tests or examples to the host's build")
  endif()
  run(COMMAND "${build}/my_host" OUTPUT printed)
  message(STATUS "host printed: ${printed}")
  expect_version("${printed}" "${VERSION}")
endforeach()
