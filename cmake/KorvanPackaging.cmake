# Debian packages of the install, made by CPack's DEB generator: libkorvan1
# holds the Runtime component (the shared library and its SONAME link),
# libkorvan-dev the Development one (the header, the link-time name, the
# CMake package, korvan.pc, the list of changes and, with KORVAN_BUILD_DOCS,
# the reference). scripts/package.sh configures a build for /usr with
# Debian's build flags and runs `cpack -G DEB` in it. Only for Korvan as
# the project being built: inside a host's build, packaging is the host's.
set(KORVAN_PACKAGE_MAINTAINER "The Korvan authors <korvan@example.org>" CACHE STRING
  "Maintainer field of the Debian packages: a name and a mail address")
set(KORVAN_RUNTIME_PACKAGE libkorvan${PROJECT_VERSION_MAJOR})
set(KORVAN_DEVELOPMENT_PACKAGE libkorvan-dev)

set(CPACK_PACKAGE_NAME korvan)
set(CPACK_PACKAGE_VENDOR "the Korvan authors")
set(CPACK_PACKAGE_CONTACT "${KORVAN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KORVAN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${KORVAN_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The runtime's dependencies come from the binary (dpkg-shlibdeps), and it
# tells packages built against it what to depend on (a shlibs file); the
# development package needs the runtime of exactly its own version.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The dynamic loader's cache is rebuilt by a trigger once dpkg is done, as
# Debian has it. (CPack adds a postinst and a postrm that run ldconfig as
# well, which lintian warns of and which do no harm.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# Each description's first line is its package's summary (see
# KorvanCPackProject.cmake); the lines after it are the long description.
set(korvan_about "Korvan reads, edits, queries (XPath 1.0) and writes XML documents through
three small handle classes, and converts scalar values to text and back.
libxml2 does the parsing, tree storage, XPath evaluation and serialisation.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION} - shared library
${korvan_about}

This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${PROJECT_DESCRIPTION} - development files
${korvan_about}

This package holds the header, the CMake package, the pkg-config file, the
list of changes and the HTML reference.")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/KorvanCPackProject.cmake)

# What Debian wants in each package's documentation folder: the licence as
# `copyright`, and a changelog in its own form, whose one entry points to
# CHANGELOG.md and is dated as that file dates this version (or today, for
# a version it does not list yet); the copyright's years run from the first
# release's to this one's. Installed only by a component's own install, as
# CPack makes one, so a plain install does not get them.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md korvan_release REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(korvan_release MATCHES "- ([0-9]+)-([0-9]+)-([0-9]+)")
  set(korvan_release_date "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
else()
  string(TIMESTAMP korvan_release_date "%Y-%m-%d" UTC)
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md korvan_releases REGEX "^## \\[[0-9.]+\\] - [0-9]+")
string(SUBSTRING "${korvan_release_date}" 0 4 korvan_year)
set(korvan_first_year "${korvan_year}")
if(korvan_releases)
  list(GET korvan_releases -1 korvan_first_release)
  string(REGEX MATCH "[0-9][0-9][0-9][0-9]" korvan_first_year "${korvan_first_release}")
endif()
set(KORVAN_DEBIAN_YEARS "${korvan_first_year}")
if(NOT korvan_year STREQUAL korvan_first_year)
  set(KORVAN_DEBIAN_YEARS "${korvan_first_year}-${korvan_year}")
endif()
# In the form Debian's changelog wants, "Tue, 22 Dec 2026 00:00:00 +0000".
execute_process(COMMAND date -u -R -d "${korvan_release_date} 00:00:00" OUTPUT_VARIABLE KORVAN_DEBIAN_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE korvan_date_status)
find_program(KORVAN_GZIP gzip)
if(NOT korvan_date_status EQUAL 0 OR NOT KORVAN_GZIP)
  message(STATUS "Debian packages incomplete: their changelogs need GNU date and gzip")
endif()
# The licence's text as the copyright file's format has it: each line moved
# in by one space, an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE korvan_license)
string(REGEX REPLACE "\n+$" "" korvan_license "${korvan_license}")
string(REGEX REPLACE "\n\n" "\n.\n" korvan_license "${korvan_license}")
string(REGEX REPLACE "\n" "\n " KORVAN_DEBIAN_LICENSE_TEXT " ${korvan_license}")
foreach(package ${KORVAN_RUNTIME_PACKAGE} ${KORVAN_DEVELOPMENT_PACKAGE})
  set(KORVAN_DEBIAN_PACKAGE ${package})
  set(dir ${PROJECT_BINARY_DIR}/debian/${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${dir}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${dir}/changelog @ONLY)
  # Compressed the way lintian asks: the most, with no name or time inside.
  if(KORVAN_GZIP)
    execute_process(COMMAND ${KORVAN_GZIP} -9nc ${dir}/changelog OUTPUT_FILE ${dir}/changelog.gz)
  endif()
  if(package STREQUAL KORVAN_RUNTIME_PACKAGE)
    set(component Runtime)
  else()
    set(component Development)
  endif()
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
