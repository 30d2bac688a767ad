# clang in its GNU mode for the MSVC target (so MSVC is unset), linking with lld-link, as a
# consumer of the SDK would build; KOR_ARCH (x86, the default, or x64) picks the architecture.
# As for clang-cl, programs bring their own entry and import libraries, and the compiler checks
# build static libraries only.
include(${CMAKE_CURRENT_LIST_DIR}/msvc_target.cmake)
kor_require_program(CMAKE_C_COMPILER clang clang clang-14)
kor_require_program(CMAKE_AR llvm llvm-ar llvm-ar-14)
kor_require_program(CMAKE_RC_COMPILER llvm llvm-rc llvm-rc-14)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/entry:Start")
if(KOR_SAFESEH)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,${KOR_SAFESEH}")
endif()
