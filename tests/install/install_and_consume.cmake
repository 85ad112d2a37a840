# Installs the build tree into a fresh prefix, moves that prefix elsewhere (an
# installed tree must not depend on where it was first installed), checks the
# installed files, builds and runs the consumer program against it twice
# (through find_package(tavrel CONFIG) and through pkg-config), and, when the
# Python module is built (PYTHON is given), runs its tests on the module and
# the program of the installed tree.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DCXX=... "-DCXX_FLAGS=..."
#       -DBUILD_TYPE=... -DGENERATOR=... -DPKG_CONFIG=... -DSOURCE_DIR=...
#       -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DMANDIR=... -DCMAKEDIR=...
#       [-DPYTHON=... -DPYTHON_DIR=... "-DPYTHON_ENVIRONMENT=..."]
#       -P install_and_consume.cmake

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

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
        "${INCLUDEDIR}/tavrel/text_charset.h"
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

# filter.h with text_charset.h, and joiner.h, are the whole interface: no
# other header is installed.
file(GLOB_RECURSE headers RELATIVE "${prefix}/${INCLUDEDIR}" "${prefix}/${INCLUDEDIR}/*")
list(SORT headers)
if(NOT headers STREQUAL "tavrel/filter.h;tavrel/joiner.h;tavrel/text_charset.h")
    fail("installed headers are [${headers}], expected tavrel/filter.h, tavrel/joiner.h "
        "and tavrel/text_charset.h")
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

# --- the consumer, through the CMake package and through pkg-config ----------
consume(PREFIX "${prefix}" LIBDIR "${LIBDIR}" CMAKEDIR "${CMAKEDIR}" WORK "${WORK_DIR}"
    CONSUMER_DIR "${CONSUMER_DIR}" CXX "${CXX}" CXX_FLAGS "${CXX_FLAGS}"
    BUILD_TYPE "${BUILD_TYPE}" GENERATOR "${GENERATOR}" PKG_CONFIG "${PKG_CONFIG}"
    VERSION "${VERSION}")

# --- the Python module, when it is built -----------------------------------------
# Its tests, run on the installed module (nothing else on the path) and the
# installed program.
if(NOT PYTHON)
    file(GLOB_RECURSE modules "${prefix}/tavrel.*.so")
    if(modules)
        fail("no Python module is built, yet one is installed: [${modules}]")
    endif()
    message(STATUS "installed, moved, consumed through the CMake package and pkg-config "
        "(no Python module is built)")
    return()
endif()
python_tests(PYTHON "${PYTHON}" MODULE_DIR "${prefix}/${PYTHON_DIR}"
    PROGRAM "${prefix}/${BINDIR}/tavrel" SOURCE_DIR "${SOURCE_DIR}"
    ENVIRONMENT ${PYTHON_ENVIRONMENT})
message(STATUS "installed, moved, consumed through the CMake package and pkg-config, "
    "and imported")
