# The fixture of rurevov_add_simulator_test's tests: prepares their Wine prefix. It is made
# once, for the architecture (ARCH: win32 or win64), with Wine's null display driver; its
# server is restarted, which ends whatever an earlier run left in the prefix and makes the
# display setting take effect; then korsim installs the relay driver of its architecture.
# usage: cmake -DWINE=... -DWINEBOOT=... -DWINESERVER=... -DPREFIX=... -DARCH=...
#              -DKORSIM=<korsim.exe> -P rurevov-simulator-prefix.cmake
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} -all)
# Wine's .NET and HTML engines, which nothing here needs, are not offered for installation,
# and its menu builder writes nothing into the home folder.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")

function(step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
endfunction()

set(made "${PREFIX}/.rurevov-prefix")
if(NOT EXISTS "${made}")
    file(REMOVE_RECURSE "${PREFIX}")
    set(ENV{WINEARCH} ${ARCH})
    step("making the Wine prefix ${PREFIX}" ${WINEBOOT} -i)
    step("waiting for the new prefix" ${WINESERVER} -w)
    step("setting Wine's null display driver" ${WINE} reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics
        /d null /f)
    unset(ENV{WINEARCH})
endif()
# The setting is read as the server starts; no server may run at all.
execute_process(COMMAND ${WINESERVER} -k RESULT_VARIABLE ignored ERROR_QUIET)
step("waiting for the prefix's server to end" ${WINESERVER} -w)
file(TOUCH "${made}")
step("installing the relay driver (korsim install)" ${WINE} ${KORSIM} install)
