# Checks the manual pages, English and Japanese: each renders with warnings on
# (groff -man -Tutf8 -Kutf8 -ww -z) without a single diagnostic and names the
# project's version in its header; the English page has its sections. With
# BUILD_DIR, it then installs the build tree into a fresh prefix and checks that
# both pages land where man finds them: `man -L ja tavrel` gives the Japanese
# page and renders it without a warning, `man tavrel` the English one.
#
# cmake -DGROFF=... -DPAGE=... -DJA_PAGE=... -DVERSION=...
#       [-DBUILD_DIR=... -DWORK_DIR=... -DMANDIR=... -DMAN=...] -P check_manpage.cmake

cmake_minimum_required(VERSION 3.25)

function(check_page page)
    execute_process(COMMAND "${GROFF}" -man -Tutf8 -Kutf8 -ww -z "${page}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
        message(FATAL_ERROR "groff reports on ${page} (status ${status}):\n${out}${err}")
    endif()
    file(STRINGS "${page}" header REGEX "^\\.TH ")
    if(NOT header MATCHES "^\\.TH TAVREL 1 [^ ]+ \"tavrel ${VERSION}\"")
        message(FATAL_ERROR "the header '${header}' of ${page} does not name tavrel ${VERSION}")
    endif()
endfunction()

check_page("${PAGE}")
check_page("${JA_PAGE}")

# The Japanese page's sections are checked against these through the English
# page (check_manpage_translation.sh).
file(STRINGS "${PAGE}" sections REGEX "^\\.SH ")
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES NOTES)
    if(NOT ".SH \"${section}\"" IN_LIST sections AND NOT ".SH ${section}" IN_LIST sections)
        message(FATAL_ERROR "the page has no section ${section}")
    endif()
endforeach()

if(NOT BUILD_DIR)
    return()
endif()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

set(installed_en "${prefix}/${MANDIR}/man1/tavrel.1")
set(installed_ja "${prefix}/${MANDIR}/ja/man1/tavrel.1")
foreach(pair "${PAGE}|${installed_en}" "${JA_PAGE}|${installed_ja}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 installed)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${source}" "${installed}"
        RESULT_VARIABLE differs)
    if(differs)
        message(FATAL_ERROR "${installed} is missing or differs from ${source}")
    endif()
endforeach()

if(NOT MAN)
    message(FATAL_ERROR "man not given: where man looks for the pages cannot be checked")
endif()

# man searches the language directories of MANPATH (never those of -M), so the
# prefix is given through the environment; a UTF-8 locale lets it show Japanese.
set(man_env "${CMAKE_COMMAND}" -E env "MANPATH=${prefix}/${MANDIR}" LC_ALL=C.UTF-8
    --unset=LANGUAGE MANWIDTH=80 MANPAGER=cat PAGER=cat MANOPT= MANROFFOPT=)
foreach(pair "ja|${installed_ja}" "C|${installed_en}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 language)
    list(GET pair 1 expected)
    execute_process(COMMAND ${man_env} "${MAN}" -w -L ${language} tavrel
        RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE err
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT found STREQUAL expected)
        message(FATAL_ERROR "man -w -L ${language} tavrel gives '${found}' (status ${status}), "
            "expected '${expected}'\n${err}")
    endif()
endforeach()

# Rendered the way man renders it (it adds -mja for a page under ja/), the page
# must not make troff warn on the reader's terminal.
execute_process(COMMAND ${man_env} "${MAN}" -L ja tavrel
    RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "man -L ja tavrel (status ${status}) reports:\n${err}")
endif()
foreach(text "名前" "オプション" "つなぎ記号")
    string(FIND "${shown}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "man -L ja tavrel does not show '${text}':\n${shown}")
    endif()
endforeach()
