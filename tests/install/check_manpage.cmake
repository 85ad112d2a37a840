# Renders the manual page with warnings on (groff -man -Tutf8 -ww -z) and
# fails on any diagnostic; checks that the page has its sections and that its
# header names the project's version.
#
# cmake -DGROFF=... -DPAGE=... -DVERSION=... -P check_manpage.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${PAGE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff reports on ${PAGE} (status ${status}):\n${out}${err}")
endif()

file(STRINGS "${PAGE}" header REGEX "^\\.TH ")
if(NOT header MATCHES "^\\.TH TAVREL 1 [^ ]+ \"tavrel ${VERSION}\"")
    message(FATAL_ERROR "the page header '${header}' does not name tavrel ${VERSION}")
endif()

file(STRINGS "${PAGE}" sections REGEX "^\\.SH ")
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES NOTES)
    if(NOT ".SH \"${section}\"" IN_LIST sections AND NOT ".SH ${section}" IN_LIST sections)
        message(FATAL_ERROR "the page has no section ${section}")
    endif()
endforeach()
