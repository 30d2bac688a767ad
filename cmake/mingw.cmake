# Cross build for Windows with the mingw-w64 POSIX-threads compilers of KOR_MINGW_TARGET (set by
# the toolchain file that includes this one, such as toolchain-mingw-i686.cmake); programs run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KOR_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOR_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${KOR_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KOR_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Programs carry their runtime (libgcc, libstdc++, winpthread) so that they need only system
# DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
