# kor_require_program(<variable> <Debian package> <name>...): sets the cache variable to the
# first of the names found on PATH; a configuration error names the package that brings it,
# which `./run.sh` installs.
function(kor_require_program variable package)
    find_program(${variable} NAMES ${ARGN})
    if(NOT ${variable})
        string(REPLACE ";" " " names "${ARGN}")
        message(FATAL_ERROR "none of ${names} is installed (Debian package ${package})")
    endif()
endfunction()
