# The HTML reference of the public headers, made by Doxygen, with the samples as its examples.
# The build tree lays it out in reference/ as the SDK lays it out, beside the documents that its
# main page links to (README.md, the SDK's README, at the top; ABI.md and SIMULATOR.md beside
# the reference's own folder), so that the same relative links resolve in both.
# Undocumented names show as warnings here; the reference_test fails on them.
find_package(Doxygen REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(GNUInstallDirs)
set(KOR_REFERENCE_KIT ${CMAKE_BINARY_DIR}/reference)
set(KOR_REFERENCE_HTML ${KOR_REFERENCE_KIT}/${CMAKE_INSTALL_DOCDIR}/reference)
configure_file(docs/SDK.md ${KOR_REFERENCE_KIT}/README.md COPYONLY)
foreach(document ABI.md SIMULATOR.md)
    configure_file(docs/${document} ${KOR_REFERENCE_KIT}/${CMAKE_INSTALL_DOCDIR}/${document} COPYONLY)
endforeach()

set(DOXYGEN_PROJECT_NAME "RUREVOV.DLL")
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "Removable-media drive interface")
set(DOXYGEN_OUTPUT_DIRECTORY ${KOR_REFERENCE_KIT}/${CMAKE_INSTALL_DOCDIR})
set(DOXYGEN_HTML_OUTPUT reference)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/reference.md)
set(DOXYGEN_FULL_PATH_NAMES NO)
set(DOXYGEN_TYPEDEF_HIDES_STRUCT YES)
set(DOXYGEN_SORT_MEMBER_DOCS NO)
# Names in the comments are plain words; the filter marks them, so that they link.
set(filter ${PROJECT_SOURCE_DIR}/cmake/reference-filter.py)
set(DOXYGEN_INPUT_FILTER "${Python3_EXECUTABLE} ${filter}")
set(DOXYGEN_EXAMPLE_PATH ${PROJECT_SOURCE_DIR}/samples)
# The declarations without their calling convention, which KOR_CALL's entry states: Doxygen
# would take "void __cdecl" for a result to document. The layout checks are no part of the
# reference.
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_PREDEFINED KOR_API= "KOR_STATIC_ASSERT(condition,name)=")
set(DOXYGEN_EXPAND_AS_DEFINED KOR_CALL)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_IF_INCOMPLETE_DOC YES)
set(DOXYGEN_WARN_NO_PARAMDOC YES)
set(DOXYGEN_QUIET YES)
doxygen_add_docs(reference
    ${PROJECT_SOURCE_DIR}/include/rurevov.h ${PROJECT_SOURCE_DIR}/include/rurevov.hpp
    ${PROJECT_SOURCE_DIR}/docs/reference.md
    ALL USE_STAMP_FILE
    COMMENT "Making the HTML reference")
# The reference shows the samples and the filter's work too.
file(GLOB_RECURSE samples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/samples/*)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/reference.stamp APPEND
    DEPENDS ${filter} ${samples})
