# find_package(rurevov): the imported target rurevov::rurevov, that is RUREVOV.DLL with its
# import library and the header rurevov.h. The library is 32-bit x86 only, which the version
# file checks.
include("${CMAKE_CURRENT_LIST_DIR}/rurevov-targets.cmake")

# MSVC and the compilers that follow its conventions link with RUREVOV.lib.
if(MSVC)
    get_filename_component(_rurevov_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
    set_target_properties(rurevov::rurevov PROPERTIES
        IMPORTED_IMPLIB_RELEASE "${_rurevov_prefix}/lib/RUREVOV.lib")
    unset(_rurevov_prefix)
endif()
