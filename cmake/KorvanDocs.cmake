# The HTML reference of the public header, made by Doxygen from the comments
# above each declaration. `docs` builds it whenever Doxygen is found (named
# `korvan_docs` inside another project, whose own `docs` it would clash
# with); with
# KORVAN_BUILD_DOCS it is built with everything else and installed with the
# development files, in the documentation folder's html/.
#
# Every public class, member, function and macro must be documented: an
# undocumented one, or a comment Doxygen cannot read, is a warning, and a
# build with KORVAN_WARNINGS_AS_ERRORS fails on it.
if(KORVAN_BUILD_DOCS)
  find_package(Doxygen REQUIRED)
else()
  find_package(Doxygen QUIET)
endif()
if(NOT DOXYGEN_FOUND)
  return()
endif()

set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR}/include ${KORVAN_GENERATED_INCLUDEDIR})
set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR}/include ${KORVAN_GENERATED_INCLUDEDIR})
# A comment's first sentence is its summary; a comment above several
# declarations (between ///@{ and ///@}) is the comment of each.
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_DISTRIBUTE_GROUP_DOC YES)
# In the header's order, which puts related calls together.
set(DOXYGEN_SORT_MEMBER_DOCS NO)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_NO_PARAMDOC NO)
if(KORVAN_WARNINGS_AS_ERRORS)
  set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
endif()
# The header's own markers mean nothing to a reader of the reference.
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_PREDEFINED "KORVAN_API=" "KORVAN_INLINE=" "KORVAN_PRINTF_LIKE(fmt,args)=")
# The same pages from the same header, whenever and wherever they are made.
set(DOXYGEN_HTML_TIMESTAMP NO)
set(DOXYGEN_FULL_PATH_NAMES NO)

set(korvan_docs_in_all "")
if(KORVAN_BUILD_DOCS)
  set(korvan_docs_in_all ALL)
endif()
set(korvan_docs_target docs)
if(NOT KORVAN_IS_TOP_LEVEL)
  set(korvan_docs_target korvan_docs)
endif()
doxygen_add_docs(${korvan_docs_target}
  ${PROJECT_SOURCE_DIR}/include/Korvan.h ${KORVAN_GENERATED_INCLUDEDIR}/KorvanVersion.h
  ${korvan_docs_in_all} USE_STAMP_FILE
  COMMENT "Korvan's reference (Doxygen), into ${DOXYGEN_OUTPUT_DIRECTORY}/html")
if(KORVAN_BUILD_DOCS)
  install(DIRECTORY ${DOXYGEN_OUTPUT_DIRECTORY}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html COMPONENT Development)
endif()
