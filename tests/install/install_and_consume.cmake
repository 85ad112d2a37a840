# Installs the build tree into a fresh prefix, moves that prefix elsewhere (an
# installed tree must not depend on where it was first installed), checks the
# installed files, builds and runs the consumer program against it twice
# (through find_package(tavrel CONFIG) and through pkg-config), and runs the
# Python module's tests on the module and the program of the installed tree.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DCXX=... "-DCXX_FLAGS=..."
#       -DBUILD_TYPE=... -DGENERATOR=... -DPKG_CONFIG=... -DSOURCE_DIR=...
#       -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DMANDIR=... -DCMAKEDIR=...
#       [-DPYTHON=... -DPYTHON_DIR=... "-DPYTHON_ENVIRONMENT=..." -DPYTHON_TESTS=...]
#       -P install_and_consume.cmake

cmake_minimum_required(VERSION 3.25)

function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${text}")
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        fail("command failed (${status}): ${command}\n${out}\n${err}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(staged "${WORK_DIR}/staged")
set(prefix "${WORK_DIR}/prefix")
unset(ENV{DESTDIR})

# --- install, then move the tree ----------------------------------------------
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${staged}")
file(RENAME "${staged}" "${prefix}")

foreach(path
        "${BINDIR}/tavrel"
        "${MANDIR}/man1/tavrel.1"
        "${INCLUDEDIR}/tavrel/filter.h"
        "${INCLUDEDIR}/tavrel/joiner.h"
        "${CMAKEDIR}/tavrelConfig.cmake"
        "${CMAKEDIR}/tavrelConfigVersion.cmake"
        "${CMAKEDIR}/tavrelTargets.cmake"
        "${LIBDIR}/pkgconfig/tavrel.pc")
    if(NOT EXISTS "${prefix}/${path}")
        fail("not installed: ${path}")
    endif()
endforeach()
foreach(library engine text)
    file(GLOB libraries "${prefix}/${LIBDIR}/libtavrel_${library}.*")
    if(NOT libraries)
        fail("the ${library} library is not installed in ${LIBDIR}")
    endif()
endforeach()

# filter.h and joiner.h are the whole interface: no other header is installed.
file(GLOB_RECURSE headers RELATIVE "${prefix}/${INCLUDEDIR}" "${prefix}/${INCLUDEDIR}/*")
list(SORT headers)
if(NOT headers STREQUAL "tavrel/filter.h;tavrel/joiner.h")
    fail("installed headers are [${headers}], expected tavrel/filter.h and tavrel/joiner.h")
endif()

# Nothing installed refers back to the source tree, the build tree or the
# first install place.
file(GLOB_RECURSE package_files "${prefix}/${CMAKEDIR}/*" "${prefix}/${LIBDIR}/pkgconfig/*")
foreach(file IN LISTS package_files)
    file(READ "${file}" text)
    foreach(place "${SOURCE_DIR}" "${BUILD_DIR}" "${staged}")
        string(FIND "${text}" "${place}" at)
        if(NOT at EQUAL -1)
            fail("${file} refers to ${place}")
        endif()
    endforeach()
endforeach()

# --- the consumer through the CMake package -----------------------------------
set(consumer_build "${WORK_DIR}/consumer-cmake")
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS "${consumer_build}/CMakeCache.txt" found_dir REGEX "^tavrel_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
file(REAL_PATH "${found_dir}" found_dir)
file(REAL_PATH "${prefix}/${CMAKEDIR}" expected_dir)
if(NOT found_dir STREQUAL expected_dir)
    fail("find_package(tavrel) found ${found_dir}, not the test prefix ${expected_dir}")
endif()
run(${CMAKE_COMMAND} --build "${consumer_build}")
run("${consumer_build}/consumer")

# --- the consumer through pkg-config ------------------------------------------
# The test prefix is searched first, then only the system's own places (for
# icu-uc, which tavrel.pc requires).
execute_process(COMMAND "${PKG_CONFIG}" --variable pc_path pkg-config
    OUTPUT_VARIABLE system_pc_path OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig:${system_pc_path}")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
execute_process(COMMAND "${PKG_CONFIG}" --modversion tavrel
    RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT version STREQUAL "${VERSION}")
    fail("pkg-config --modversion tavrel gave '${version}' (${status}), expected ${VERSION}\n${err}")
endif()
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs tavrel
    RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
    fail("pkg-config --cflags --libs tavrel failed\n${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS}")
set(consumer_pc "${WORK_DIR}/consumer-pkg-config")
run("${CXX}" ${extra} -std=c++20 "${CONSUMER_DIR}/consumer.cpp" ${flags} -o "${consumer_pc}")
run("${consumer_pc}")

# --- the Python module -------------------------------------------------------
# Its tests, run on the installed module (nothing else on the path) and the
# installed program.
if(PYTHON)
    file(GLOB modules "${prefix}/${PYTHON_DIR}/tavrel.*")
    if(NOT modules)
        fail("the Python module is not installed in ${PYTHON_DIR}")
    endif()
    unset(ENV{PYTHONPATH})
    run(${CMAKE_COMMAND} -E chdir "${PYTHON_TESTS}"
        ${CMAKE_COMMAND} -E env ${PYTHON_ENVIRONMENT}
            "PYTHONPATH=${prefix}/${PYTHON_DIR}"
            "TAVREL_PROGRAM=${prefix}/${BINDIR}/tavrel"
            "TAVREL_EXAMPLES=${SOURCE_DIR}/examples"
            "TAVREL_INSTALLED_MODULE_DIR=${prefix}/${PYTHON_DIR}"
            PYTHONDONTWRITEBYTECODE=1
        "${PYTHON}" -m unittest test_tavrel)
endif()

message(STATUS "installed, moved, consumed through the CMake package and pkg-config, "
    "and imported")
