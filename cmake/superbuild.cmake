# The build of everything, from a configuration without a toolchain:
#   x86/, x64/     the Windows tree of each architecture: the library, the simulated driver, the
#                  tools, the samples, the tests under Wine and the benchmarks, each configured
#                  from this source folder with its toolchain, clang and lld on MinGW's runtime
#   wineprefix/    the 64-bit Wine prefix with the null display driver and the 64-bit relay,
#                  in which the programs of both trees run, as a 64-bit Windows runs both
#   wineprefix-x11/  the same with the X11 display driver, for the tests of windows
#   reference/, fuzz/, demo/   the HTML reference, the native fuzzers, the demo's installation
# Its tests are those of both trees (named x86/... and x64/...) and those that run once: the
# header matrix, the reference checks, the fuzz smoke runs, the SDK and run.sh.
include(ExternalProject)
# The SDK's folders, as the trees' Windows builds name them.
set(CMAKE_INSTALL_LIBDIR lib)
include(GNUInstallDirs)
include(cmake/require_program.cmake)
include(profile/scramble_seed.cmake)
include(cmake/source_date_epoch.cmake)

set(KOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KOR_X11_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix-x11)
set(KOR_RANDOM_SECONDS 3 CACHE STRING "Seconds of each randomized test's run in the tests")
set(KOR_FUZZ_SECONDS 30 CACHE STRING "Seconds of each fuzz target's smoke run in the tests")
set(KOR_ARCHES x86 x64)
set(KOR_x86_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/toolchain-clang-i686.cmake)
set(KOR_x64_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/toolchain-clang-x86_64.cmake)
# What the demo needs of each tree: the programs, and the relay that the 64-bit prefix loads
# with the 64-bit korsim that installs it (a service that a 32-bit program installs runs in a
# 32-bit driver host, which cannot load a 64-bit driver).
set(KOR_x86_DEMO_TARGETS rurevov zividiv korsim)
set(KOR_x64_DEMO_TARGETS rurevov zividiv korrelay korsim)

# A sub-build takes part in this build's parallel jobs when both are make.
if(CMAKE_GENERATOR MATCHES "Make")
    set(kor_make $(MAKE) -C <BINARY_DIR>)
else()
    set(kor_make ${CMAKE_COMMAND} --build <BINARY_DIR> --target)
endif()
foreach(arch ${KOR_ARCHES})
    ExternalProject_Add(${arch}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/${arch}
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${KOR_${arch}_TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
            -DKOR_WINEPREFIX=${KOR_WINEPREFIX} -DKOR_X11_WINEPREFIX=${KOR_X11_WINEPREFIX}
            -DRUREVOV_SCRAMBLE_SEED=${RUREVOV_SCRAMBLE_SEED}
            -DKOR_RANDOM_SECONDS=${KOR_RANDOM_SECONDS}
            -DKOR_SOURCE_DATE_EPOCH=${KOR_SOURCE_DATE_EPOCH}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
    # <arch>-demo: the tree's targets that the demo needs, before the rest of the tree.
    ExternalProject_Add_Step(${arch} demo
        COMMAND ${kor_make} ${KOR_${arch}_DEMO_TARGETS}
        DEPENDEES configure DEPENDERS build ALWAYS TRUE)
    ExternalProject_Add_StepTargets(${arch} demo)
    # <arch>-kit: what the tree puts into the SDK, and nothing else. Each step runs after the
    # one before it: two makes at once in one tree would build the same files.
    ExternalProject_Add_Step(${arch} kit
        COMMAND ${kor_make} kit
        DEPENDEES demo DEPENDERS build ALWAYS TRUE)
    ExternalProject_Add_StepTargets(${arch} kit)
endforeach()

# kor_wineprefix(<target> <prefix> [display driver]): the 64-bit prefix with the relay driver
# installed; remade when the relay changes.
function(kor_wineprefix target prefix)
    set(relay ${CMAKE_BINARY_DIR}/x64/sim/korrelay.sys)
    add_custom_command(OUTPUT ${prefix}/.kor-relay
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/wineprefix.sh ${prefix} ${relay}
            ${CMAKE_BINARY_DIR}/x64/bin/korsim.exe ${ARGN}
        COMMAND ${CMAKE_COMMAND} -E touch ${prefix}/.kor-relay
        DEPENDS ${relay} ${PROJECT_SOURCE_DIR}/cmake/wineprefix.sh
        COMMENT "Preparing the Wine prefix ${prefix}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${prefix}/.kor-relay)
    add_dependencies(${target} x86-demo x64-demo)
endfunction()
kor_wineprefix(wineprefix ${KOR_WINEPREFIX})
kor_wineprefix(wineprefix_x11 ${KOR_X11_WINEPREFIX} x11)

# The main job: a session against the simulated driver.
add_custom_target(demo
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/demo.sh ${CMAKE_BINARY_DIR}/x86/bin
        ${CMAKE_BINARY_DIR}/x64/bin ${CMAKE_BINARY_DIR}/demo
        ${PROJECT_SOURCE_DIR}/sim/scenarios/demo.ini
    DEPENDS wineprefix x86-demo x64-demo
    USES_TERMINAL VERBATIM)

include(cmake/reference.cmake)
include(cmake/kit.cmake)
enable_testing()
include(tests/host.cmake)
