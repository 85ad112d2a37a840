# CHANGELOG, at the top of the tree, is kept in Debian's changelog format,
# newest entry first. Entries for the version to come (distribution
# UNRELEASED) may stand at the top while its changes are made; the newest
# released entry below them gives
#   TAVREL_CHANGELOG_VERSION      the version it is for, which the package
#                                 must have (checked when cpack makes it)
#   TAVREL_CHANGELOG_EPOCH        its date in seconds since 1970: the time
#                                 stamp of the files in a reproducible package
#                                 when the environment sets no SOURCE_DATE_EPOCH
# Debian packages install it, compressed, as share/doc/PACKAGE/changelog.gz,
# or changelog.Debian.gz when the package version has a Debian revision.

set(TAVREL_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVREL_CHANGELOG})
file(READ ${TAVREL_CHANGELOG} changelog_text)

# The entries still to be released, each ended by its trailer line, are left out.
set(released_text "${changelog_text}")
while(released_text MATCHES "^${PROJECT_NAME} \\([^)\n]+\\) UNRELEASED;")
    string(FIND "${released_text}" "\n -- " trailer)
    if(trailer EQUAL -1)
        message(FATAL_ERROR "${TAVREL_CHANGELOG}: an UNRELEASED entry has no trailer line")
    endif()
    string(SUBSTRING "${released_text}" ${trailer} -1 released_text)
    string(REGEX REPLACE "^\n -- [^\n]*\n\n*" "" released_text "${released_text}")
endwhile()

if(NOT released_text MATCHES "^${PROJECT_NAME} \\(([^)\n]+)\\) [^\n]+\n")
    message(FATAL_ERROR "${TAVREL_CHANGELOG}: the first released entry's first line is not '${PROJECT_NAME} (VERSION) DISTRIBUTION; urgency=...'")
endif()
set(TAVREL_CHANGELOG_VERSION ${CMAKE_MATCH_1})

# The trailer line of the newest released entry: " -- NAME <MAIL>  Sun, 20 Dec 2026 12:00:00 +0000".
set(two "([0-9][0-9])")
if(NOT released_text MATCHES
        "\n -- [^\n]+>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ${two}:${two}:${two} ([+-])${two}${two}\n")
    message(FATAL_ERROR "${TAVREL_CHANGELOG}: the newest released entry has no trailer line ' -- NAME <MAIL>  DATE' with an RFC 5322 date")
endif()
set(day ${CMAKE_MATCH_1})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
set(year ${CMAKE_MATCH_3})
if(month EQUAL -1)
    message(FATAL_ERROR "${TAVREL_CHANGELOG}: no such month: ${CMAKE_MATCH_2}")
endif()
# Two-digit fields as numbers ("1" prefixed and taken off, so that "08" is 8).
math(EXPR seconds_of_day "(1${CMAKE_MATCH_4} - 100) * 3600 + (1${CMAKE_MATCH_5} - 100) * 60 + (1${CMAKE_MATCH_6} - 100)")
math(EXPR zone_offset "${CMAKE_MATCH_7}((1${CMAKE_MATCH_8} - 100) * 3600 + (1${CMAKE_MATCH_9} - 100) * 60)")

# Days since 1970-01-01 of the civil date (years from March, so that the leap
# day is the last of its year).
math(EXPR month "${month} + 1")
if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ((${month} + 9) % 12) + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR TAVREL_CHANGELOG_EPOCH "${days} * 86400 + ${seconds_of_day} - ${zone_offset}")
