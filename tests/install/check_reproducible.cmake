# Makes the Debian packages a second time, in other directories and later
# than make_deb.cmake did: from a fresh copy of the source tarball, every
# file touched now, built in a directory of its own. Each package must be the
# same as the first one of its name, byte for byte; if it is not, the files
# and entries that differ are named. Then checks that every entry of the
# packages bears the time of
# SOURCE_DATE_EPOCH (by default the date of the newest changelog entry), and
# that a SOURCE_DATE_EPOCH in the environment is honoured.
#
# cmake -DDEB_DIR=... -DTARBALL=... -DWORK_DIR=... -DDPKG_DEB=... -P check_reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(GLOB firsts "${DEB_DIR}/*.deb")
if(NOT firsts)
    fail("no package in ${DEB_DIR}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/src")
run(${CMAKE_COMMAND} -E chdir "${WORK_DIR}/src" ${CMAKE_COMMAND} -E tar xf "${TARBALL}")
file(GLOB source LIST_DIRECTORIES true "${WORK_DIR}/src/*")
file(GLOB_RECURSE files "${source}/*")
file(TOUCH_NOCREATE ${files})

make_deb("${source}" "${WORK_DIR}/build" "${WORK_DIR}/out")
set(seconds "${DEBS}")

# dpkg-deb -c, dated in UTC.
set(ENV{TZ} UTC)
function(listing deb var)
    execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" RESULT_VARIABLE status OUTPUT_VARIABLE out)
    if(NOT status EQUAL 0)
        fail("dpkg-deb -c failed on ${deb}")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

list(LENGTH firsts first_count)
list(LENGTH seconds second_count)
if(NOT first_count EQUAL second_count)
    fail("the first build made [${firsts}], the second [${seconds}]")
endif()
set(sums "")
foreach(first IN LISTS firsts)
    get_filename_component(name "${first}" NAME)
    set(second "${WORK_DIR}/out/${name}")
    if(NOT EXISTS "${second}")
        fail("the second build made no ${name}")
    endif()
    file(SHA256 "${first}" first_sum)
    file(SHA256 "${second}" second_sum)
    string(APPEND sums " ${name} ${first_sum}")
    if(first_sum STREQUAL second_sum)
        continue()
    endif()
    set(report "")
    listing("${first}" first_list)
    listing("${second}" second_list)
    if(NOT first_list STREQUAL second_list)
        string(APPEND report "the file lists differ:\n${first_list}\n--- and ---\n${second_list}\n")
    endif()
    run("${DPKG_DEB}" -x "${first}" "${WORK_DIR}/first/${name}")
    run("${DPKG_DEB}" -x "${second}" "${WORK_DIR}/second/${name}")
    file(GLOB_RECURSE contents RELATIVE "${WORK_DIR}/first/${name}" "${WORK_DIR}/first/${name}/*")
    foreach(file IN LISTS contents)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
            "${WORK_DIR}/first/${name}/${file}" "${WORK_DIR}/second/${name}/${file}"
            RESULT_VARIABLE differ)
        if(differ)
            string(APPEND report "differs: /${file}\n")
        endif()
    endforeach()
    fail("two builds of the same sources made different packages:\n  ${first}\n  ${second}\n${report}")
endforeach()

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
foreach(second IN LISTS seconds)
    check_dates("${second}" "${epoch}")
endforeach()

set(other_epoch 1700000000)
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${other_epoch}
    ${CMAKE_CPACK_COMMAND} --config "${WORK_DIR}/build/CPackConfig.cmake" -G DEB
    -B "${WORK_DIR}/out-${other_epoch}")
file(GLOB dated "${WORK_DIR}/out-${other_epoch}/*.deb")
foreach(deb IN LISTS dated)
    check_dates("${deb}" ${other_epoch})
endforeach()

message(STATUS "the same packages from two builds:${sums}")
