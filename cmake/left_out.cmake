# Parts of the build that need a package the system may lack: the Python
# module needs pybind11, the check of the Debian packages needs lintian, and
# so on. Each such part is built and tested when its package is there. When
# it is not, the part is left out and the configure step says so in one line
# that names the part and the apt-get install that brings it in, e.g.
#   -- Python module: not built (pybind11 not found; apt-get install pybind11-dev)
# and a test that would have checked it is listed by CTest as skipped, with
# the same reason.
#
# With TAVREL_REQUIRE_ALL=ON nothing may be left out: each such line is a
# configure error instead (CI configures so; the presets take the setting
# from the environment variable TAVREL_REQUIRE_ALL).

option(TAVREL_REQUIRE_ALL
    "Stop at configure time where a part would be left out because a package is missing" OFF)

# tavrel_left_out(ID PART STATE REASON PACKAGE...)
# PART ("Python module") is STATE ("not built", "not run") for REASON
# ("pybind11 not found"); apt-get install PACKAGE... brings it in. ID names
# the part for tavrel_skipped_test.
function(tavrel_left_out id part state reason)
    string(JOIN " " packages ${ARGN})
    set(why "${reason}; apt-get install ${packages}")
    if(TAVREL_REQUIRE_ALL)
        message(FATAL_ERROR "${part}: ${state} (${why}), and TAVREL_REQUIRE_ALL is ON")
    endif()
    message(STATUS "${part}: ${state} (${why})")
    set_property(GLOBAL PROPERTY tavrel_left_out_${id} "${part} ${state} (${why})")
endfunction()

# tavrel_skipped_test(NAME ID)
# The test NAME, which checks the part ID that tavrel_left_out has left out:
# CTest lists it as skipped, with the reason as its output.
function(tavrel_skipped_test name id)
    get_property(why GLOBAL PROPERTY tavrel_left_out_${id})
    if(NOT why)
        message(FATAL_ERROR "tavrel_skipped_test(${name}): the part ${id} is not left out")
    endif()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${why}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()
