# Makes the Debian packages as doc/packaging.md describes (the deb preset) from the
# source tree into WORK_DIR/build, the packages in WORK_DIR/out: the packages
# that install.debian_package and package.reproducible check.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P make_deb.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
make_deb("${SOURCE_DIR}" "${WORK_DIR}/build" "${WORK_DIR}/out")
message(STATUS "made ${DEBS}")
