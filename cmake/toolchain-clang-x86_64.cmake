# Cross build for 64-bit Windows with clang and lld on MinGW's runtime (Debian: clang, lld and
# g++-mingw-w64-x86-64-posix), as the trees build.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KOR_MINGW_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
