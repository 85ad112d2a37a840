# Makes the Debian package a second time, in other directories and later
# than make_deb.cmake did: from a fresh copy of the source tarball, every
# file touched now, built in a directory of its own. The two packages must be
# the same, byte for byte; if they are not, the files and entries that differ
# are named. Then checks that every entry of the package bears the time of
# SOURCE_DATE_EPOCH (by default the date of the newest changelog entry), and
# that a SOURCE_DATE_EPOCH in the environment is honoured.
#
# cmake -DDEB_DIR=... -DTARBALL=... -DWORK_DIR=... -DDPKG_DEB=... -P check_reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(GLOB first "${DEB_DIR}/*.deb")
list(LENGTH first count)
if(NOT count EQUAL 1)
    fail("expected one package in ${DEB_DIR}, found [${first}]")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/src")
run(${CMAKE_COMMAND} -E chdir "${WORK_DIR}/src" ${CMAKE_COMMAND} -E tar xf "${TARBALL}")
file(GLOB source LIST_DIRECTORIES true "${WORK_DIR}/src/*")
file(GLOB_RECURSE files "${source}/*")
file(TOUCH_NOCREATE ${files})

make_deb("${source}" "${WORK_DIR}/build" "${WORK_DIR}/out")
set(second "${DEB}")

# dpkg-deb -c, dated in UTC.
set(ENV{TZ} UTC)
function(listing deb var)
    execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" RESULT_VARIABLE status OUTPUT_VARIABLE out)
    if(NOT status EQUAL 0)
        fail("dpkg-deb -c failed on ${deb}")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

file(SHA256 "${first}" first_sum)
file(SHA256 "${second}" second_sum)
if(NOT first_sum STREQUAL second_sum)
    set(report "")
    listing("${first}" first_list)
    listing("${second}" second_list)
    if(NOT first_list STREQUAL second_list)
        string(APPEND report "the file lists differ:\n${first_list}\n--- and ---\n${second_list}\n")
    endif()
    run("${DPKG_DEB}" -x "${first}" "${WORK_DIR}/first")
    run("${DPKG_DEB}" -x "${second}" "${WORK_DIR}/second")
    file(GLOB_RECURSE contents RELATIVE "${WORK_DIR}/first" "${WORK_DIR}/first/*")
    foreach(file IN LISTS contents)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
            "${WORK_DIR}/first/${file}" "${WORK_DIR}/second/${file}" RESULT_VARIABLE differ)
        if(differ)
            string(APPEND report "differs: /${file}\n")
        endif()
    endforeach()
    fail("two builds of the same sources made different packages:\n  ${first}\n  ${second}\n${report}")
endif()

# Every entry bears the time of SOURCE_DATE_EPOCH: the environment's, or
# the changelog's.
function(check_dates deb epoch)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP expected "%Y-%m-%d %H:%M" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    listing("${deb}" entries)
    string(REGEX REPLACE "\n$" "" entries "${entries}")
    string(REPLACE "\n" ";" entries "${entries}")
    foreach(entry IN LISTS entries)
        if(NOT entry MATCHES " ${expected} \\./")
            fail("${deb}: an entry not dated ${expected} (SOURCE_DATE_EPOCH ${epoch}):\n${entry}")
        endif()
    endforeach()
endfunction()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    file(STRINGS "${WORK_DIR}/build/CPackConfig.cmake" line REGEX "^set\\(CPACK_TAVREL_CHANGELOG_EPOCH ")
    string(REGEX MATCH "[0-9]+" epoch "${line}")
else()
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
check_dates("${second}" "${epoch}")

set(other_epoch 1700000000)
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${other_epoch}
    ${CMAKE_CPACK_COMMAND} --config "${WORK_DIR}/build/CPackConfig.cmake" -G DEB
    -B "${WORK_DIR}/out-${other_epoch}")
file(GLOB dated "${WORK_DIR}/out-${other_epoch}/*.deb")
check_dates("${dated}" ${other_epoch})

message(STATUS "the same package from two builds: ${first_sum}")
