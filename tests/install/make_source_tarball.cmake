# Makes the source tarball (cpack --config CPackSourceConfig.cmake, as the
# target dist does) into WORK_DIR/out, checks that it is
# tavrel-VERSION.tar.gz and holds exactly the files git tracks, under
# tavrel-VERSION/, executable where git has them executable, and unpacks it
# into WORK_DIR/src for package.tarball_builds and package.reproducible.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -DGIT=...
#       -P make_source_tarball.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_CPACK_COMMAND} --config "${BUILD_DIR}/CPackSourceConfig.cmake" -B "${WORK_DIR}/out")
set(top "tavrel-${VERSION}")
set(tarball "${WORK_DIR}/out/${top}.tar.gz")
file(GLOB made "${WORK_DIR}/out/*.tar*")
if(NOT made STREQUAL tarball)
    fail("expected ${tarball}, cpack made [${made}]")
endif()

# The tracked files, and the executable ones.
execute_process(COMMAND "${GIT}" -c core.quotePath=false ls-files --cached --stage
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE staged)
if(NOT status EQUAL 0)
    fail("git ls-files failed in ${SOURCE_DIR}")
endif()
string(REGEX REPLACE "\n$" "" staged "${staged}")
string(REPLACE "\n" ";" staged "${staged}")
set(tracked "")
set(executable "")
foreach(entry IN LISTS staged)
    # "MODE OBJECT STAGE\tPATH"
    if(NOT entry MATCHES "^([0-7]+) [0-9a-f]+ [0-9]+\t(.+)$")
        fail("git ls-files --stage: cannot read '${entry}'")
    endif()
    list(APPEND tracked "${top}/${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "100755")
        list(APPEND executable "${CMAKE_MATCH_2}")
    endif()
endforeach()
list(SORT tracked)
list(SORT executable)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${tarball}"
    RESULT_VARIABLE status OUTPUT_VARIABLE entries)
if(NOT status EQUAL 0)
    fail("cannot list ${tarball}")
endif()
string(REGEX REPLACE "\n$" "" entries "${entries}")
string(REPLACE "\n" ";" entries "${entries}")
list(FILTER entries EXCLUDE REGEX "/$")   # directories
list(SORT entries)
if(NOT entries STREQUAL tracked)
    set(extra ${entries})
    list(REMOVE_ITEM extra ${tracked})
    set(missing ${tracked})
    list(REMOVE_ITEM missing ${entries})
    fail("the tarball is not the tracked files:\n  not tracked: ${extra}\n  missing: ${missing}")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}/src")
run(${CMAKE_COMMAND} -E chdir "${WORK_DIR}/src" ${CMAKE_COMMAND} -E tar xf "${tarball}")
execute_process(COMMAND find . -type f -perm -u+x
    WORKING_DIRECTORY "${WORK_DIR}/src/${top}" OUTPUT_VARIABLE found)
string(REGEX REPLACE "\n$" "" found "${found}")
string(REPLACE "\n" ";" found "${found}")
list(TRANSFORM found REPLACE "^\\./" "")
list(SORT found)
if(NOT found STREQUAL executable)
    fail("executable in the tarball: [${found}], in git: [${executable}]")
endif()

list(LENGTH tracked count)
message(STATUS "${top}.tar.gz: the ${count} tracked files")
