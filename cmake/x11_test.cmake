# kor_add_x11_test(<name> <command>...): a test of windows, run under Xvfb in the Wine prefix
# with the X11 display driver (the other tests keep the null display driver), one at a time. The
# prefix's Wine processes end before the X server.
include(${CMAKE_CURRENT_LIST_DIR}/require_program.cmake)
kor_require_program(KOR_XVFB_RUN xvfb xvfb-run)
function(kor_add_x11_test name)
    add_test(NAME ${name} COMMAND ${KOR_XVFB_RUN} -a -s "-screen 0 800x600x24"
        sh -c "\"$0\" \"$@\"; status=$?; wineserver -k; exit $status" ${ARGN})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wineprefix-x11
        ENVIRONMENT "WINEPREFIX=${KOR_X11_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d")
endfunction()
