# Runs lintian on every Debian package made by make_deb.cmake (one for each
# install component of the build in DEB_BUILD_DIR): it must report no error
# and no warning on any of them.
#
# cmake -DDEB_DIR=... -DDEB_BUILD_DIR=... -DLINTIAN=... -P check_lintian.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

deb_packages("${DEB_BUILD_DIR}" packages)
set(debs)
foreach(package IN LISTS packages)
    file(GLOB found "${DEB_DIR}/${package}_*.deb")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        fail("expected one package ${package} in ${DEB_DIR}, found [${found}]")
    endif()
    list(APPEND debs "${found}")
endforeach()

execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --display-info ${debs}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
    fail("lintian (status ${status}):\n${out}${err}")
endif()
string(JOIN ", " checked ${packages})
message(STATUS "lintian on ${checked}: ${out}(no error, no warning)")
