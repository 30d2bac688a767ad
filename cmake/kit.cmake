# The SDK that `cmake --install` lays out and `cpack -G ZIP` packs into one archive. Each
# architecture's tree installs its bin/<arch> and lib/<arch> (cmake/sdk.cmake); beside them:
#   include/    rurevov.h, its C++ layer rurevov.hpp and the export list rurevov.def
#   lib/cmake/rurevov/   the CMake package, which picks the architecture of the project, and
#                        its function for tests against the simulated driver
#   samples/    the sample programs with a CMakeLists.txt that builds them against this SDK
#   share/rurevov/       the MinGW toolchain files and the simulated driver's demo scenario
#   share/doc/rurevov/   ABI.md, SIMULATOR.md, the HTML reference and the monitor's picture
#   README.md, CHANGELOG.md
include(CMakePackageConfigHelpers)

foreach(arch ${KOR_ARCHES})
    install(SCRIPT ${CMAKE_BINARY_DIR}/${arch}/cmake_install.cmake)
endforeach()
install(FILES include/rurevov.h include/rurevov.hpp include/rurevov.def
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package, relocatable: the config file finds the SDK from its own folder, and the
# architecture from the project's pointer size.
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rurevov)
configure_package_config_file(cmake/rurevov-config.cmake.in
    ${CMAKE_BINARY_DIR}/rurevov-config.cmake
    INSTALL_DESTINATION ${package_dir}
    PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/rurevov-config-version.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/rurevov-config.cmake
    ${CMAKE_BINARY_DIR}/rurevov-config-version.cmake cmake/rurevov-testing.cmake
    cmake/rurevov-simulator-prefix.cmake DESTINATION ${package_dir})
# Toolchain files for MinGW's GCC cross compilers, which link the C and C++ runtimes statically:
# what the samples and an application need to build with them. (The trees build with clang and
# lld on the same runtime, cmake/toolchain-clang-*.cmake, for the PDB files.)
install(FILES cmake/mingw.cmake cmake/toolchain-mingw-i686.cmake
    cmake/toolchain-mingw-x86_64.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/rurevov)

# Documents and samples.
install(FILES docs/SDK.md DESTINATION . RENAME README.md)
install(FILES CHANGELOG.md DESTINATION .)
install(FILES docs/ABI.md docs/monitor.png DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY samples/ DESTINATION samples)
install(DIRECTORY ${KOR_REFERENCE_HTML}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference)

# The simulated driver's scenario and guide; each architecture's korsim is in its bin folder.
install(FILES sim/scenarios/demo.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/rurevov/scenarios)
install(FILES docs/SIMULATOR.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G ZIP: everything above in one archive, rurevov-sdk-<version>-windows.zip. CPack gives
# every entry the time of SOURCE_DATE_EPOCH, which its project file sets to the one the modules
# carry, so that the archive of one commit has the same bytes however often it is made. The
# target kit builds what it holds, and cpack (like the install) builds nothing: it packs what the
# build made, and runs no make in a tree whose tests may be running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
file(WRITE ${CMAKE_BINARY_DIR}/cpack-project.cmake
    "set(ENV{SOURCE_DATE_EPOCH} ${KOR_SOURCE_DATE_EPOCH})\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-project.cmake)
add_custom_target(kit)
add_dependencies(kit x86-kit x64-kit reference)
set(CPACK_PACKAGE_NAME rurevov-sdk)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RUREVOV.DLL software development kit")
set(CPACK_SYSTEM_NAME windows)
set(CPACK_GENERATOR ZIP)
include(CPack)
