# The SDK that `cmake --install` lays out and `cpack -G ZIP` packs into one archive:
#   bin/        RUREVOV.DLL (stripped) and its separate debug information RUREVOV.dll.debug;
#               beneath it RIX/ZIVIDIV.EXE and a sample RIX/RIX.INI, as in an installation;
#               the simulated driver korsim.exe and its relay korrelay.sys
#   include/    rurevov.h, its C++ layer rurevov.hpp and the export list rurevov.def
#   lib/        libRUREVOV.dll.a (MinGW), RUREVOV.lib (MSVC-style linkers), the CMake package
#               lib/cmake/rurevov and lib/pkgconfig/rurevov.pc
#   samples/    the sample programs with a CMakeLists.txt that builds them against this SDK
#   share/rurevov/       the MinGW toolchain file and the simulated driver's demo scenario
#   share/doc/rurevov/   ABI.md, SIMULATOR.md, the HTML reference and the monitor's picture
#   README.md, CHANGELOG.md
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Debug information leaves the DLL for RUREVOV.dll.debug beside it, which the DLL names in its
# .gnu_debuglink section, so a debugger finds it while the DLL ships stripped.
target_compile_options(rurevov PRIVATE -g)
add_custom_command(TARGET rurevov POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:rurevov> RUREVOV.dll.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:rurevov>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=RUREVOV.dll.debug $<TARGET_FILE_NAME:rurevov>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:rurevov>
    VERBATIM)

install(TARGETS rurevov
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES $<TARGET_FILE_DIR:rurevov>/RUREVOV.dll.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zividiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/RIX)
install(FILES tools/RIX.INI DESTINATION ${CMAKE_INSTALL_BINDIR}/RIX)
install(FILES include/rurevov.h include/rurevov.hpp include/rurevov.def
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The MSVC import library, made from the export list. llvm-dlltool writes the short import
# format, which MSVC's linker takes with /SAFESEH (its default for x86); GNU dlltool's objects
# lack the safe-exception-handler mark, so an import library made with it would need /SAFESEH:NO.
kor_require_program(KOR_LLVM_DLLTOOL llvm llvm-dlltool llvm-dlltool-14)
set(msvc_lib ${CMAKE_BINARY_DIR}/RUREVOV.lib)
add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${KOR_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/include/rurevov.def -l ${msvc_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/include/rurevov.def
    COMMENT "Making the MSVC import library RUREVOV.lib"
    VERBATIM)
add_custom_target(msvc_import_library ALL DEPENDS ${msvc_lib})
install(FILES ${msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The CMake package, relocatable: the config file finds the SDK from its own folder.
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rurevov)
configure_package_config_file(cmake/rurevov-config.cmake.in
    ${CMAKE_BINARY_DIR}/rurevov-config.cmake
    INSTALL_DESTINATION ${package_dir}
    PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/rurevov-config-version.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/rurevov-config.cmake
    ${CMAKE_BINARY_DIR}/rurevov-config-version.cmake DESTINATION ${package_dir})

configure_file(cmake/rurevov.pc.in ${CMAKE_BINARY_DIR}/rurevov.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rurevov.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The toolchain this tree builds with, which links the C and C++ runtimes statically: what the
# samples and an application need to build with MinGW's cross compilers.
install(FILES cmake/toolchain-mingw-i686.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/rurevov)

# Documents and samples.
install(FILES docs/SDK.md DESTINATION . RENAME README.md)
install(FILES CHANGELOG.md DESTINATION .)
install(FILES docs/ABI.md docs/monitor.png DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY samples/ DESTINATION samples)
if(TARGET reference)
    install(DIRECTORY ${KOR_REFERENCE_HTML}/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference)
endif()

# The simulated driver, for testing an application without a drive (docs/SIMULATOR.md):
# korsim.exe with the relay driver beside it, which `korsim install` puts into a Wine prefix,
# the demo's scenario and the guide.
install(TARGETS korsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES $<TARGET_FILE:korrelay> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES sim/scenarios/demo.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/rurevov/scenarios)
install(FILES docs/SIMULATOR.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G ZIP: everything above in one archive, rurevov-sdk-<version>-win32.zip.
set(CPACK_PACKAGE_NAME rurevov-sdk)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RUREVOV.DLL software development kit")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_GENERATOR ZIP)
include(CPack)
