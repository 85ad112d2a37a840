# Builds tavrel from the unpacked source tarball with the debug preset and
# runs its tests. The build is told TAVREL_PACKAGE_TESTS=OFF, so that it does
# not make packages and tarballs of its own (and build itself again); the
# check below makes sure that none of those tests was there.
#
# cmake -DTARBALL_SOURCE=... -DWORK_DIR=... -DCXX=... -P build_from_tarball.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(build "${WORK_DIR}/build")
build_jobs(jobs)
run(${CMAKE_COMMAND} -S "${TARBALL_SOURCE}" -B "${build}" --preset debug
    -DTAVREL_PACKAGE_TESTS=OFF "-DCMAKE_CXX_COMPILER=${CXX}")
run(${CMAKE_COMMAND} --build "${build}" --parallel ${jobs})

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -N -L package
    OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "\nTotal Tests: 0\n")
    fail("the build from the tarball has package tests of its own:\n${listed}")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -j ${jobs}
        --output-on-failure --no-tests=error
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    fail("the tests of the build from the tarball failed (${status}):\n${out}${err}")
endif()
string(REGEX MATCH "[0-9]+% tests passed[^\n]*" summary "${out}")
message(STATUS "built from the tarball: ${summary}")
