# The HTML reference of the public headers, made by Doxygen into reference/html of the build
# tree. Undocumented names show as warnings here; the reference_test fails on them.
find_package(Doxygen REQUIRED)
set(DOXYGEN_PROJECT_NAME "RUREVOV.DLL")
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "Removable-media drive interface")
set(DOXYGEN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/reference)
set(DOXYGEN_HTML_OUTPUT html)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/reference.md)
set(DOXYGEN_FULL_PATH_NAMES NO)
set(DOXYGEN_TYPEDEF_HIDES_STRUCT YES)
set(DOXYGEN_SORT_MEMBER_DOCS NO)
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
