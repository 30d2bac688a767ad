# The reference leaves no export undocumented: Doxygen, run with the build's settings, gives no
# warning (an undocumented name, argument or result, or a broken reference is one), and every
# name of the export list is a function of rurevov.h with a description of its own.
# usage: cmake -DDOXYGEN=<doxygen> -DDOXYFILE=<the build's Doxyfile> -DDEF=<rurevov.def>
#              -DWORK=<scratch folder> -P check.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/Doxyfile "@INCLUDE = ${DOXYFILE}
OUTPUT_DIRECTORY = ${WORK}
GENERATE_XML = YES
XML_PROGRAMLISTING = NO
WARN_AS_ERROR = FAIL_ON_WARNINGS
WARN_LOGFILE =
")
execute_process(COMMAND ${DOXYGEN} ${WORK}/Doxyfile RESULT_VARIABLE status
    OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "Doxygen warns about the public headers (status ${status}):\n${warnings}")
endif()

# The functions of rurevov.h that have a brief or detailed description.
file(READ ${WORK}/xml/rurevov_8h.xml xml)
string(REPLACE "<memberdef " ";" members "${xml}")
set(documented "")
foreach(member IN LISTS members)
    if(member MATCHES "^kind=\"function\""
            AND member MATCHES "<name>([A-Za-z0-9_]+)</name>"
            AND member MATCHES "<(brief|detailed)description>[ \n]*<para>")
        string(REGEX MATCH "<name>([A-Za-z0-9_]+)</name>" name "${member}")
        list(APPEND documented ${CMAKE_MATCH_1})
    endif()
endforeach()

file(STRINGS ${DEF} lines)
set(exports FALSE)
set(count 0)
set(missing "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
        set(exports TRUE)
    elseif(exports AND line MATCHES "^([A-Za-z0-9_]+)")
        math(EXPR count "${count} + 1")
        if(NOT CMAKE_MATCH_1 IN_LIST documented)
            list(APPEND missing ${CMAKE_MATCH_1})
        endif()
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "${DEF} lists no export")
endif()
if(missing)
    string(REPLACE ";" ", " missing "${missing}")
    message(FATAL_ERROR "undocumented exports: ${missing}")
endif()
message(STATUS "all ${count} exports of the export list are documented, without a warning")
