# Installs the built library into a private prefix, checks what landed there,
# then builds and runs a host against it twice: through find_package(Korvan)
# and through pkg-config. Run by CTest as `cmake -P`; every input is a -D.
#
#   BUILD_DIR     the configured and built Korvan tree
#   WORK_DIR      scratch directory, emptied first
#   CONSUMER_DIR  this directory (the consumer project and host.cpp)
#   GENERATOR     CMake generator for the consumer project
#   CXX           C++ compiler for both builds
#   LIBDIR, INCLUDEDIR, DOCDIR, VERSION   what the install must produce
#   STATIC        whether the library is the static one
#   SONAME        the shared library's SONAME
#   DOCS          whether the HTML reference was built (and so installed)
#   SOURCE_DIR    if given, BUILD_DIR is first configured from these sources
#                 with KORVAN_STATIC=STATIC and built, as BUILD_TYPE, with
#                 KORVAN_WARNINGS_AS_ERRORS=WARNINGS_AS_ERRORS
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)

foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX LIBDIR INCLUDEDIR DOCDIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check-install.cmake: -D${var}=... is required")
  endif()
endforeach()
set(static "${STATIC}")
if(NOT static AND NOT DEFINED SONAME)
  message(FATAL_ERROR "check-install.cmake: -DSONAME=... is required for the shared library")
endif()
if(DEFINED SOURCE_DIR)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  message(STATUS "building Korvan in ${BUILD_DIR}")
  run(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
              "-DKORVAN_STATIC=${static}" -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_EXAMPLES=OFF
              "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DKORVAN_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}")
  run(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --parallel ${cores})
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(libdir "${prefix}/${LIBDIR}")

message(STATUS "installing into ${prefix}")
run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The library under its full version, the SONAME link and the link-time
# name; or the static library, and no shared one.
if(static)
  set(library "${libdir}/libKorvan.a")
  file(GLOB shared "${libdir}/libKorvan.so*")
  if(shared)
    message(FATAL_ERROR "a static build installed a shared library too: ${shared}")
  endif()
else()
  set(library "${libdir}/libKorvan.so.${VERSION}")
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  if(NOT SONAME STREQUAL "libKorvan.so.${major}")
    message(FATAL_ERROR "SONAME is ${SONAME}, expected libKorvan.so.${major}")
  endif()
endif()
foreach(file "${library}" "${prefix}/${INCLUDEDIR}/Korvan.h"
             "${prefix}/${INCLUDEDIR}/KorvanVersion.h" "${libdir}/cmake/Korvan/KorvanConfig.cmake"
             "${libdir}/cmake/Korvan/KorvanConfigVersion.cmake" "${libdir}/cmake/Korvan/KorvanTargets.cmake"
             "${libdir}/pkgconfig/korvan.pc" "${prefix}/${DOCDIR}/LICENSE" "${prefix}/${DOCDIR}/CHANGELOG.md")
  if(NOT EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(FATAL_ERROR "not installed as a file: ${file}")
  endif()
endforeach()
if(DOCS AND NOT EXISTS "${prefix}/${DOCDIR}/html/index.html")
  message(FATAL_ERROR "the reference was built but not installed in ${prefix}/${DOCDIR}/html")
endif()
find_program(READELF readelf REQUIRED)
if(NOT static)
  foreach(link "${SONAME}=libKorvan.so.${VERSION}" "libKorvan.so=${SONAME}")
    string(REPLACE "=" ";" pair "${link}")
    list(GET pair 0 name)
    list(GET pair 1 target)
    file(READ_SYMLINK "${libdir}/${name}" points_to)
    if(NOT points_to STREQUAL target)
      message(FATAL_ERROR "${libdir}/${name} points to '${points_to}', expected '${target}'")
    endif()
  endforeach()
  run(COMMAND "${READELF}" -d "${libdir}/libKorvan.so.${VERSION}" OUTPUT dynamic)
  if(NOT dynamic MATCHES "Library soname: \\[${SONAME}\\]")
    message(FATAL_ERROR "the installed library does not carry SONAME ${SONAME}:\n${dynamic}")
  endif()
endif()

# A host linked with the static library carries it whole: it loads no
# libKorvan, and libxml2 comes from its own link.
function(expect_linked host)
  if(static)
    run(COMMAND "${READELF}" -d "${host}" OUTPUT needed)
    if(needed MATCHES "libKorvan" OR NOT needed MATCHES "libxml2")
      message(FATAL_ERROR "${host} is not linked with the static library and libxml2:\n${needed}")
    endif()
  endif()
endfunction()

# 1. CMake: find_package(Korvan) from the prefix, nowhere else.
set(cmake_build "${WORK_DIR}/cmake-host")
run(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${cmake_build}" -G "${GENERATOR}"
            "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS "${cmake_build}/CMakeCache.txt" found REGEX "^Korvan_DIR:")
if(NOT found STREQUAL "Korvan_DIR:PATH=${libdir}/cmake/Korvan")
  message(FATAL_ERROR "find_package(Korvan) found the wrong package: ${found}")
endif()
run(COMMAND "${CMAKE_COMMAND}" --build "${cmake_build}")
expect_linked("${cmake_build}/korvan_consumer")
# The imported target's full path gives the host a build-tree RPATH.
run(COMMAND "${cmake_build}/korvan_consumer" OUTPUT printed)
message(STATUS "CMake host printed: ${printed}")
expect_version("${printed}" "${VERSION}")

# 2. pkg-config and a plain compiler command.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(pc_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${libdir}/pkgconfig")
run(COMMAND ${pc_env} "${PKG_CONFIG}" --modversion korvan OUTPUT modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "korvan.pc says version ${modversion}, expected ${VERSION}")
endif()
if(static)
  # The static link needs libxml2's flags too, from its own .pc file.
  run(COMMAND ${pc_env} "${PKG_CONFIG}" --static --cflags --libs korvan OUTPUT flags)
  if(NOT flags MATCHES "-lxml2")
    message(FATAL_ERROR "pkg-config --static korvan does not name libxml2: ${flags}")
  endif()
else()
  # With no other .pc file in reach (libxml2's own is often not installed),
  # korvan.pc must still give its flags.
  file(MAKE_DIRECTORY "${WORK_DIR}/no-pc-files")
  set(pc_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${libdir}/pkgconfig" "PKG_CONFIG_LIBDIR=${WORK_DIR}/no-pc-files")
  run(COMMAND ${pc_env} "${PKG_CONFIG}" --cflags --libs korvan OUTPUT flags)
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
# The run-time step the README gives: an rpath to the .pc file's libdir, so
# the host runs with no LD_LIBRARY_PATH.
run(COMMAND ${pc_env} "${PKG_CONFIG}" --variable=libdir korvan OUTPUT pc_libdir)
set(pc_host "${WORK_DIR}/pkgconfig-host")
run(COMMAND "${CXX}" -std=c++17 "${CONSUMER_DIR}/host.cpp" ${flags} "-Wl,-rpath,${pc_libdir}" -o "${pc_host}")
expect_linked("${pc_host}")
run(COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "${pc_host}" OUTPUT printed)
message(STATUS "pkg-config host printed: ${printed}")
expect_version("${printed}" "${VERSION}")
