# Cross build for Windows with clang and lld on the runtime of MinGW's POSIX-threads GCC for
# KOR_MINGW_TARGET (set by toolchain-clang-i686.cmake or toolchain-clang-x86_64.cmake): its
# headers, its C++ library, libgcc and winpthread, linked statically. clang is told of GCC's
# folders, since its own search would take the build machine's /usr/include; it takes GCC's way
# of thread-local variables (emulated, through libgcc, which needs winpthread), which
# libstdc++ was built with. Each object carries CodeView, from which lld writes a module's PDB,
# beside the DWARF that gdb reads. Programs run under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KOR_MINGW_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KOR_MINGW_TARGET})
set(CMAKE_SYSROOT /usr/${KOR_MINGW_TARGET})
# LLVM's tools for the objects and modules: its strip leaves a PE header's "debug stripped" flag
# clear, since the module's CodeView record still names its PDB; a debugger that sees the flag
# looks for a .DBG file instead (Wine's dbghelp does).
foreach(tool AR RANLIB OBJCOPY STRIP)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} /usr/bin/llvm-${name})
endforeach()

execute_process(COMMAND ${KOR_MINGW_TARGET}-gcc-posix -print-libgcc-file-name
    OUTPUT_VARIABLE kor_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(kor_gcc ${kor_libgcc} DIRECTORY)
set(CMAKE_C_FLAGS_INIT "-femulated-tls -g -gdwarf -gcodeview")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -nostdinc++ -isystem ${kor_gcc}/include/c++ \
-isystem ${kor_gcc}/include/c++/${KOR_MINGW_TARGET} -isystem ${kor_gcc}/include/c++/backward")
# The compile flags reach the link lines too, where clang has no use for some of them. A module
# keeps its debug information only where it gets a PDB (kor_ship, cmake/ship.cmake): lld's
# --pdb keeps the DWARF that -S drops from the rest, the tests and the tools the kit does not
# ship.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${CMAKE_MODULE_LINKER_FLAGS_INIT} -static -L${kor_gcc} -lpthread -Wl,-S")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
