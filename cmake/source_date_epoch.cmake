# KOR_SOURCE_DATE_EPOCH: the time that the build gives its files, in seconds since 1970:
# SOURCE_DATE_EPOCH where the environment sets it, else the time of the source tree's last
# commit, else 0. The modules' PE headers and the kit archive's entries take it, so that two
# builds of one commit give the same bytes.
if(NOT DEFINED KOR_SOURCE_DATE_EPOCH)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(KOR_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
    else()
        execute_process(COMMAND git -C ${CMAKE_CURRENT_LIST_DIR}/.. log -1 --format=%ct
            OUTPUT_VARIABLE KOR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT KOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(KOR_SOURCE_DATE_EPOCH 0)
endif()
