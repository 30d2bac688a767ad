# rurevov_add_simulator_test(NAME <name> COMMAND <program> [<argument>...]
#                            [SCENARIO <file> | REPLAY <file>])
#
# A test of ctest that runs a program under Wine against the kit's simulated driver: korsim run
# serves the scenario (without one, the demo's) or the recorded session, runs the program with
# the kit's RUREVOV.DLL of the project's architecture on its PATH, stops serving once the program
# has ended, whatever it did, and exits with the program's exit code (3 for a program that
# succeeded in a replay that diverged), within 300 seconds unless its TIMEOUT says otherwise.
# <program> is a target of the project or a path; a relative <file> is taken from the current
# source folder.
#
# The tests run one at a time in one Wine prefix of the build folder, RUREVOV_WINEPREFIX, which
# the fixture rurevov_simulator_prefix prepares before them: made once, 32-bit for an x86 project
# and 64-bit for an x64 one, with Wine's null display driver (hidden windows without an X server)
# and the prefix's server restarted; then the relay driver installed. Where Wine is missing (a
# Windows machine), the tests are added disabled, which ctest reports, and configuring warns.
include_guard(GLOBAL)

set(RUREVOV_WINEPREFIX "${CMAKE_BINARY_DIR}/rurevov-wineprefix" CACHE PATH
    "The Wine prefix in which rurevov_add_simulator_test's tests run")
set(_rurevov_testing_dir "${CMAKE_CURRENT_LIST_DIR}")

# A path of the build machine as Wine names it: its root is drive Z: in every prefix.
function(_rurevov_wine_path out path)
    if(IS_ABSOLUTE "${path}" OR path MATCHES "^\\$<")
        set(path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The fixture's test, once per build folder.
function(_rurevov_simulator_fixture)
    get_property(defined GLOBAL PROPERTY _rurevov_simulator_fixture)
    if(defined)
        return()
    endif()
    set_property(GLOBAL PROPERTY _rurevov_simulator_fixture ON)
    set(missing "")
    foreach(program wine wineboot wineserver)
        string(TOUPPER ${program} name)
        find_program(RUREVOV_${name} ${program} NO_CMAKE_FIND_ROOT_PATH)
        if(NOT RUREVOV_${name})
            list(APPEND missing ${program})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        message(WARNING "rurevov_add_simulator_test's tests are disabled: they run under Wine, and "
            "${missing} cannot be found (Debian: the packages wine and, for x64, wine64)")
        set_property(GLOBAL PROPERTY _rurevov_simulator_disabled ON)
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(arch win64)
    else()
        set(arch win32)
    endif()
    add_test(NAME rurevov_simulator_prefix COMMAND ${CMAKE_COMMAND} -DWINE=${RUREVOV_WINE}
        -DWINEBOOT=${RUREVOV_WINEBOOT} -DWINESERVER=${RUREVOV_WINESERVER}
        -DPREFIX=${RUREVOV_WINEPREFIX} -DARCH=${arch} -DKORSIM=$<TARGET_FILE:rurevov::korsim>
        -P ${_rurevov_testing_dir}/rurevov-simulator-prefix.cmake)
    get_property(disabled GLOBAL PROPERTY _rurevov_simulator_disabled)
    set_tests_properties(rurevov_simulator_prefix PROPERTIES FIXTURES_SETUP rurevov_simulator
        RESOURCE_LOCK rurevov_simulator DISABLED "${disabled}")
endfunction()

function(rurevov_add_simulator_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SCENARIO;REPLAY" "COMMAND")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_COMMAND OR (arg_SCENARIO AND arg_REPLAY))
        message(FATAL_ERROR "usage: rurevov_add_simulator_test(NAME <name> COMMAND <program> "
            "[<argument>...] [SCENARIO <file> | REPLAY <file>])")
    endif()
    _rurevov_simulator_fixture()
    list(POP_FRONT arg_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    _rurevov_wine_path(program "${program}")
    set(served "")
    foreach(kind SCENARIO REPLAY)
        if(arg_${kind})
            get_filename_component(file "${arg_${kind}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
            _rurevov_wine_path(file "${file}")
            string(TOLOWER ${kind} option)
            set(served --${option} "${file}")
        endif()
    endforeach()
    get_target_property(library rurevov::rurevov IMPORTED_LOCATION)
    get_filename_component(bin "${library}" DIRECTORY)
    _rurevov_wine_path(bin "${bin}")
    add_test(NAME ${arg_NAME} COMMAND ${RUREVOV_WINE} $<TARGET_FILE:rurevov::korsim> run ${served} --
        ${program} ${arg_COMMAND})
    get_property(disabled GLOBAL PROPERTY _rurevov_simulator_disabled)
    # A program that crashes under Wine can hang in Wine's debugger: the timeout ends it, and
    # korsim run's end ends the program.
    set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED rurevov_simulator
        RESOURCE_LOCK rurevov_simulator DISABLED "${disabled}" TIMEOUT 300
        ENVIRONMENT "WINEPREFIX=${RUREVOV_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d;WINEPATH=${bin}")
endfunction()
