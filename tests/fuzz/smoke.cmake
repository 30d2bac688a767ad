# A fuzz target's smoke run: from a fresh copy of its seed corpus, with a fixed seed, so that
# every run starts alike and the corpus kept in the tree never changes. New inputs go to the
# copy; a crash leaves its input beside it.
# usage: cmake -DFUZZER=<program> -DSEEDS=<seed folder> [-DMORE_SEEDS=<folder>] -DWORK=<folder>
#              -DSECONDS=<n> -P smoke.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
foreach(seeds ${SEEDS} ${MORE_SEEDS})
    if(IS_DIRECTORY ${seeds})
        file(COPY ${seeds}/ DESTINATION ${WORK}/corpus)
    endif()
endforeach()
execute_process(
    COMMAND ${FUZZER} -seed=1 -max_total_time=${SECONDS} -artifact_prefix=${WORK}/ ${WORK}/corpus
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); its input is in ${WORK}")
endif()
