# The SDK that `cmake --install` lays out: bin/RUREVOV.DLL, with the command program
# bin/RIX/ZIVIDIV.EXE and a sample bin/RIX/RIX.INI beside it; include/ with the header and the
# export list; lib/ with the import libraries for MinGW (libRUREVOV.dll.a) and MSVC
# (RUREVOV.lib); lib/cmake/rurevov, through which find_package(rurevov) gives rurevov::rurevov.
include(CMakePackageConfigHelpers)

install(TARGETS rurevov EXPORT rurevov-targets
    RUNTIME DESTINATION bin ARCHIVE DESTINATION lib INCLUDES DESTINATION include)
install(TARGETS zividiv RUNTIME DESTINATION bin/RIX)
install(FILES tools/RIX.INI DESTINATION bin/RIX)
install(FILES include/rurevov.h include/rurevov.def DESTINATION include)

# The MSVC import library, made from the export list. llvm-dlltool writes the short import
# format, which MSVC's linker takes with /SAFESEH (its default for x86); GNU dlltool's objects
# lack the safe-exception-handler mark, so an import library made with it needs /SAFESEH:NO.
find_program(KOR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
set(msvc_lib ${CMAKE_BINARY_DIR}/RUREVOV.lib)
if(KOR_LLVM_DLLTOOL)
    set(dlltool ${KOR_LLVM_DLLTOOL})
else()
    set(dlltool ${CMAKE_DLLTOOL})
    message(WARNING "llvm-dlltool not found: lib/RUREVOV.lib links only with /SAFESEH:NO")
endif()
add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${dlltool} -m i386 -d ${PROJECT_SOURCE_DIR}/include/rurevov.def -l ${msvc_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/include/rurevov.def
    COMMENT "Making the MSVC import library RUREVOV.lib"
    VERBATIM)
add_custom_target(msvc_import_library ALL DEPENDS ${msvc_lib})
install(FILES ${msvc_lib} DESTINATION lib)

install(EXPORT rurevov-targets NAMESPACE rurevov:: DESTINATION lib/cmake/rurevov)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/rurevov-config-version.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES cmake/rurevov-config.cmake ${CMAKE_BINARY_DIR}/rurevov-config-version.cmake
    DESTINATION lib/cmake/rurevov)

# The simulated driver, for testing an application without a drive (docs/SIMULATOR.md):
# korsim.exe with the relay driver beside it, which `korsim install` puts into a Wine prefix,
# the demo's scenario and the guide.
include(GNUInstallDirs)
install(TARGETS korsim RUNTIME DESTINATION bin)
install(FILES $<TARGET_FILE:korrelay> DESTINATION bin)
install(FILES sim/scenarios/demo.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/rurevov/scenarios)
install(FILES docs/SIMULATOR.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
