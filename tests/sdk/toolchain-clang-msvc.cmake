# clang in its GNU mode for the MSVC target (so MSVC is unset), linking with lld-link, as a
# consumer of the SDK would build. As for clang-cl, programs bring their own entry and import
# libraries, and the compiler checks build static libraries only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/require_program.cmake)
kor_require_program(CMAKE_C_COMPILER clang clang clang-14)
kor_require_program(CMAKE_AR llvm llvm-ar llvm-ar-14)
kor_require_program(CMAKE_RC_COMPILER llvm llvm-rc llvm-rc-14)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/entry:Start")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No system libraries: the program names its own")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
