# The tests that run once, on the build machine, for both architectures' trees, and the tests
# of the trees themselves (x86/... and x64/...), which ctest finds in their build folders.
foreach(arch ${KOR_ARCHES})
    string(APPEND kor_trees "if(EXISTS \"${CMAKE_BINARY_DIR}/${arch}/CTestTestfile.cmake\")
    subdirs(\"${CMAKE_BINARY_DIR}/${arch}\")
else()
    add_test(${arch}/built sh -c \"echo the ${arch} tree is not built; exit 1\")
endif()
")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/trees.cmake "${kor_trees}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/trees.cmake)

# The public header and the C++ layer in every language standard, with MinGW's GCC, clang for
# the MinGW and the MSVC target, and clang-cl, for both architectures: compiled only, so no Wine
# prefix is needed.
add_test(NAME header_matrix COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/header/check.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/header-matrix)

# The export list repeated whole: in the binary contract's export table, group by group, and in
# the C++ layer, which names every export.
add_test(NAME export_list_test COMMAND ${CMAKE_COMMAND} -DABI=${PROJECT_SOURCE_DIR}/docs/ABI.md
    -DDEF=${PROJECT_SOURCE_DIR}/include/rurevov.def
    -DLAYER=${PROJECT_SOURCE_DIR}/include/rurevov.hpp
    -P ${CMAKE_CURRENT_LIST_DIR}/export_list_test.cmake)

# Every name of the export list documented in the reference, and Doxygen without a warning.
add_test(NAME reference_test COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${DOXYGEN_EXECUTABLE}
    -DDOXYFILE=${CMAKE_BINARY_DIR}/Doxyfile.reference
    -DDEF=${PROJECT_SOURCE_DIR}/include/rurevov.def -DWORK=${CMAKE_BINARY_DIR}/reference-check
    -P ${CMAKE_CURRENT_LIST_DIR}/reference/check.cmake)
# The installed reference in headless Chromium: every link of every page resolves, in the kit
# and around the build tree's reference, names in the prose link, and every sample is an example.
add_test(NAME reference_browser_test COMMAND ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_LIST_DIR}/reference/browse.py ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
    ${KOR_REFERENCE_KIT} ${CMAKE_INSTALL_DOCDIR} ${CMAKE_BINARY_DIR}/reference-browse)

# Native fuzzing with libFuzzer: a host build with clang (tests/fuzz), in which every
# NAME_fuzz.cpp is a target NAME_fuzz. ctest runs each for a short smoke period from its seed
# corpus, tests/fuzz/corpus/NAME_fuzz, which the runs never change (tests/fuzz/smoke.cmake).
# A longer run by hand, and what it found merged into the seeds (README, Fuzzing).
kor_require_program(KOR_CLANGXX clang clang++ clang++-14)
ExternalProject_Add(korfuzz
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_CACHE_ARGS -DCMAKE_CXX_COMPILER:FILEPATH=${KOR_CLANGXX}
        -DCMAKE_BUILD_TYPE:STRING=Release -DRUREVOV_SCRAMBLE_SEED:STRING=${RUREVOV_SCRAMBLE_SEED}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
file(GLOB kor_fuzzers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}/fuzz
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/*_fuzz.cpp)
foreach(source ${kor_fuzzers})
    get_filename_component(target ${source} NAME_WE)
    # Scenario texts start from the scenarios of the tree as well.
    set(more "")
    if(target STREQUAL scenario_fuzz)
        set(more ${PROJECT_SOURCE_DIR}/sim/scenarios)
    endif()
    add_test(NAME ${target}_smoke
        COMMAND ${CMAKE_COMMAND} -DFUZZER=${CMAKE_BINARY_DIR}/fuzz/${target}
            -DSEEDS=${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/${target} -DMORE_SEEDS=${more}
            -DWORK=${CMAKE_BINARY_DIR}/fuzz/smoke-${target} -DSECONDS=${KOR_FUZZ_SECONDS}
            -P ${CMAKE_CURRENT_LIST_DIR}/fuzz/smoke.cmake)
endforeach()

# The SDK archive unpacked on its own, for both architectures: its layout, its README's
# commands, every sample built by them and run against the kit's simulated driver (the
# monitor's window too), and a consumer built with each of the other toolchains (clang for the
# MSVC targets, clang-cl).
include(cmake/x11_test.cmake)
# Like the trees' tests, the tests here that run Wine programs lay the address space out without
# randomisation (tests/CMakeLists.txt says why).
kor_require_program(KOR_SETARCH util-linux setarch)
kor_add_x11_test(sdk_test ${KOR_SETARCH} -R sh ${CMAKE_CURRENT_LIST_DIR}/sdk/check.sh
    ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})

# The kit built twice, in build folders of other names, with nothing but what it holds: the same
# bytes in both.
add_test(NAME reproducible_test COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/reproducible_test.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/reproducible ${PROJECT_VERSION})

# A 32-bit and a 64-bit application against one korsim serve at once; it serves every process
# of the prefix, so the test runs with no other test beside it.
add_test(NAME mixed_bitness_test COMMAND ${KOR_SETARCH} -R sh
    ${CMAKE_CURRENT_LIST_DIR}/mixed_bitness_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(mixed_bitness_test PROPERTIES RUN_SERIAL ON ENVIRONMENT
    "WINEPREFIX=${KOR_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d")

# run.sh in a build folder of its own, given by its absolute path, stopped by SIGTERM once Wine
# runs in the prefix that it makes there; the folder is removed again.
add_test(NAME run_script_test COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run_script_test.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/run-script-test)
