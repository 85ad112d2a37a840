# Installs the build tree into a fresh prefix, moves that prefix elsewhere (an
# installed tree must not depend on where it was first installed), checks the
# installed files, and builds and runs the consumer program against it twice:
# through find_package(tavrel CONFIG) and through pkg-config.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DCXX=... "-DCXX_FLAGS=..."
#       -DBUILD_TYPE=... -DGENERATOR=... -DPKG_CONFIG=... -DSOURCE_DIR=...
#       -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DMANDIR=... -DCMAKEDIR=...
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
        "${INCLUDEDIR}/tavrel/joiner.h"
        "${CMAKEDIR}/tavrelConfig.cmake"
        "${CMAKEDIR}/tavrelConfigVersion.cmake"
        "${CMAKEDIR}/tavrelTargets.cmake"
        "${LIBDIR}/pkgconfig/tavrel.pc")
    if(NOT EXISTS "${prefix}/${path}")
        fail("not installed: ${path}")
    endif()
endforeach()
file(GLOB libraries "${prefix}/${LIBDIR}/libtavrel_engine.*")
if(NOT libraries)
    fail("the engine library is not installed in ${LIBDIR}")
endif()

# joiner.h is the whole interface: no other header is installed.
file(GLOB_RECURSE headers RELATIVE "${prefix}/${INCLUDEDIR}" "${prefix}/${INCLUDEDIR}/*")
if(NOT headers STREQUAL "tavrel/joiner.h")
    fail("installed headers are [${headers}], expected only tavrel/joiner.h")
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
# Only the test prefix is searched.
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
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

message(STATUS "installed, moved, and consumed through the CMake package and pkg-config")
