# Cross build for 32-bit Windows with clang and lld on MinGW's runtime (Debian: clang, lld and
# g++-mingw-w64-i686-posix), as the trees build.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KOR_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
