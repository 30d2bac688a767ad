# What each architecture's tree puts into the SDK (cmake/kit.cmake lays out the rest):
#   bin/<arch>/   RUREVOV.DLL, beneath it RIX/ZIVIDIV.EXE and a sample RIX/RIX.INI, as in an
#                 installation, and the simulated driver korsim.exe and its relay korrelay.sys;
#                 the DLL and the two programs stripped, each with its PDB and its DWARF debug
#                 information beside it (RUREVOV.pdb, RUREVOV.dll.debug, RIX/ZIVIDIV.pdb,
#                 RIX/ZIVIDIV.exe.debug, korsim.pdb, korsim.exe.debug)
#   lib/<arch>/   libRUREVOV.dll.a (MinGW), RUREVOV.lib (MSVC-style linkers) and
#                 pkgconfig/rurevov.pc
# where <arch> is x86 or x64: both DLLs are named RUREVOV.DLL, so each has a folder of its own.
# The modules are laid out by kor_ship (cmake/ship.cmake), where each is made. The target kit
# builds all of it, and nothing else.
install(FILES tools/RIX.INI DESTINATION ${kor_bindir}/RIX)

# The MSVC import library, made from the export list. llvm-dlltool writes the short import
# format, which MSVC's linker takes with /SAFESEH (its default for x86; x64 has no such table);
# GNU dlltool's objects lack the safe-exception-handler mark, so an import library made with it
# would need /SAFESEH:NO.
kor_require_program(KOR_LLVM_DLLTOOL llvm llvm-dlltool llvm-dlltool-14)
if(KOR_ARCH STREQUAL x64)
    set(machine i386:x86-64)
else()
    set(machine i386)
endif()
set(msvc_lib ${CMAKE_BINARY_DIR}/RUREVOV.lib)
add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${KOR_LLVM_DLLTOOL} -m ${machine} -d ${PROJECT_SOURCE_DIR}/include/rurevov.def
        -l ${msvc_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/include/rurevov.def
    COMMENT "Making the MSVC import library RUREVOV.lib"
    VERBATIM)
add_custom_target(msvc_import_library ALL DEPENDS ${msvc_lib})
install(FILES ${msvc_lib} DESTINATION ${kor_libdir})

configure_file(cmake/rurevov.pc.in ${CMAKE_BINARY_DIR}/rurevov.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rurevov.pc DESTINATION ${kor_libdir}/pkgconfig)

# The simulated driver, for testing an application without a drive (docs/SIMULATOR.md):
# korsim.exe with the relay driver beside it, which `korsim install` puts into a Wine prefix.
install(FILES $<TARGET_FILE:korrelay> DESTINATION ${kor_bindir})

add_custom_target(kit)
add_dependencies(kit rurevov zividiv korsim korrelay msvc_import_library)
