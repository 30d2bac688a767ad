# clang-cl with lld-link for Windows, as a consumer of the SDK would build with MSVC; KOR_ARCH
# (x86, the default, or x64) picks the architecture. There is no MSVC runtime or Windows SDK
# here: programs bring their own entry and import libraries (see nocrt_consumer.c), and the
# compiler checks build static libraries only.
include(${CMAKE_CURRENT_LIST_DIR}/msvc_target.cmake)
kor_require_program(CMAKE_C_COMPILER clang-tools-14 clang-cl clang-cl-14)
kor_require_program(CMAKE_LINKER lld lld-link)
kor_require_program(CMAKE_AR llvm llvm-lib llvm-lib-14)
kor_require_program(CMAKE_RC_COMPILER llvm llvm-rc llvm-rc-14)
kor_require_program(CMAKE_MT llvm llvm-mt llvm-mt-14)
set(CMAKE_C_FLAGS_INIT "--target=${CMAKE_C_COMPILER_TARGET} /GS-")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/NODEFAULTLIB /ENTRY:Start ${KOR_SAFESEH}")
