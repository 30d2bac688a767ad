# What the toolchains of MSVC-style consumers share: Windows of the architecture KOR_ARCH (x86,
# the default, or x64), which the compiler checks see as well, and programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOR_ARCH)
if(NOT KOR_ARCH OR KOR_ARCH STREQUAL x86)
    set(CMAKE_SYSTEM_PROCESSOR x86)
    set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
    # An x86 program's table of safe exception handlers, as MSVC's linker makes it: the link
    # fails where an import library lacks the mark of code that has safe handlers.
    set(KOR_SAFESEH /SAFESEH)
elseif(KOR_ARCH STREQUAL x64)
    # x64 has no such table: its exception handling is described by tables of unwind data.
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
    set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
else()
    message(FATAL_ERROR "KOR_ARCH is x86 or x64, not ${KOR_ARCH}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/require_program.cmake)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No system libraries: the program names its own")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
