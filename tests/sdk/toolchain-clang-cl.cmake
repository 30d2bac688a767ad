# clang-cl with lld-link for 32-bit Windows, as a consumer of the SDK would build with MSVC.
# There is no MSVC runtime or Windows SDK here: programs bring their own entry and import
# libraries (see nocrt_consumer.c), and the compiler checks build static libraries only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/require_program.cmake)
kor_require_program(CMAKE_C_COMPILER clang-tools-14 clang-cl clang-cl-14)
kor_require_program(CMAKE_LINKER lld lld-link)
kor_require_program(CMAKE_AR llvm llvm-lib llvm-lib-14)
kor_require_program(CMAKE_RC_COMPILER llvm llvm-rc llvm-rc-14)
kor_require_program(CMAKE_MT llvm llvm-mt llvm-mt-14)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_C_FLAGS_INIT "--target=i686-pc-windows-msvc /GS-")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/NODEFAULTLIB /ENTRY:Start")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No system libraries: the program names its own")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
