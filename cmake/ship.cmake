# The folders of an architecture's tree in the SDK (cmake/sdk.cmake), and how a module goes there.
include(GNUInstallDirs)
set(kor_bindir ${CMAKE_INSTALL_BINDIR}/${KOR_ARCH})
set(kor_libdir ${CMAKE_INSTALL_LIBDIR}/${KOR_ARCH})

# kor_ship(<target> <debug file> <folder>): the module as the kit ships it, into bin/<arch>/
# <folder>. lld writes its PDB beside it (RUREVOV.pdb for RUREVOV.DLL), for Windows debuggers,
# and its debug directory names the PDB by its file name alone. Its DWARF moves into the debug
# file beside it, which its .gnu_debuglink section names, so that gdb finds it; the module is
# stripped of the rest.
function(kor_ship target debug folder)
    target_link_options(${target} PRIVATE LINKER:--pdb= LINKER:--Xlink=-pdbaltpath:%_PDB%)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${debug}
        COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
    install(TARGETS ${target} RUNTIME DESTINATION ${kor_bindir}/${folder}
        ARCHIVE DESTINATION ${kor_libdir})
    install(FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
        $<TARGET_FILE_DIR:${target}>/${debug} DESTINATION ${kor_bindir}/${folder})
endfunction()
