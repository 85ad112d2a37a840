# Builds the Debian package with cpack into a fresh directory and checks its
# control fields and that it installs the program, the manual page, the header,
# the library and both package descriptions under /usr.
#
# cmake -DCPACK=... -DDPKG_DEB=... -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -P check_deb.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${WORK_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack -G DEB failed (${status}):\n${out}${err}")
endif()
file(GLOB debs "${WORK_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages: [${debs}]")
endif()

foreach(field_value "Package=tavrel" "Version=${VERSION}")
    string(REPLACE "=" ";" pair "${field_value}")
    list(GET pair 0 field)
    list(GET pair 1 expected)
    execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" "${field}"
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT value STREQUAL expected)
        message(FATAL_ERROR "${field} is '${value}', expected '${expected}'")
    endif()
endforeach()

execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -c failed on ${debs}")
endif()
foreach(pattern
        " \\./usr/bin/tavrel\n"
        " \\./usr/share/man/man1/tavrel\\.1\\.gz\n"
        " \\./usr/share/man/ja/man1/tavrel\\.1\\.gz\n"
        " \\./usr/include/tavrel/joiner\\.h\n"
        " \\./usr/lib[^ ]*/libtavrel_engine\\.[^ ]+\n"
        " \\./usr/lib[^ ]*/cmake/tavrel/tavrelConfig\\.cmake\n"
        " \\./usr/lib[^ ]*/pkgconfig/tavrel\\.pc\n")
    if(NOT listing MATCHES "${pattern}")
        message(FATAL_ERROR "the package lacks ${pattern}:\n${listing}")
    endif()
endforeach()
