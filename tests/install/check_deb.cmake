# Checks the Debian packages made by make_deb.cmake. tavrel: its control
# fields, that it installs the program, the manual page, the headers, the
# libraries, both package descriptions (in the multiarch directory), the
# copyright file and the changelog under /usr; that the version of the project
# reaches the program's version line, the manual page, tavrel.pc and the CMake
# package; that a program builds against the packaged library through the
# CMake package and through pkg-config. python3-tavrel: its control fields,
# the module in Debian's directory of modules, and the Python module's tests
# run on the packaged module and program with the interpreter it was built
# for. And that lintian reports no error and no warning on either.
#
# cmake -DDEB_DIR=... -DDEB_BUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DVERSION=...
#       -DTRIPLET=... -DDPKG_DEB=... -DLINTIAN=... -DPKG_CONFIG=... -DCONSUMER_DIR=...
#       -DCXX=... "-DCXX_FLAGS=..." -DBUILD_TYPE=... -DGENERATOR=... -P check_deb.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(package tavrel python3-tavrel)
    file(GLOB found "${DEB_DIR}/${package}_*.deb")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        fail("expected one package ${package} in ${DEB_DIR}, found [${found}]")
    endif()
    set(${package}_deb "${found}")
endforeach()
set(deb "${tavrel_deb}")
set(python_deb "${python3-tavrel_deb}")

# The version has no Debian revision: a native package, whose changelog is
# changelog.gz.
set(changelog changelog.gz)

# expect_fields(DEB FIELD=VALUE...): the package's control fields have these values.
function(expect_fields deb)
    foreach(field_value IN LISTS ARGN)
        string(REPLACE "=" ";" pair "${field_value}")
        list(GET pair 0 field)
        list(GET pair 1 expected)
        execute_process(COMMAND "${DPKG_DEB}" -f "${deb}" "${field}"
            OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT value STREQUAL expected)
            fail("${deb}: ${field} is '${value}', expected '${expected}'")
        endif()
    endforeach()
endfunction()

# --- control fields and file list ---------------------------------------------
expect_fields("${deb}" "Package=tavrel" "Version=${VERSION}" "Section=text")

execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
    fail("dpkg-deb -c failed on ${deb}")
endif()
string(REPLACE "." "\\." lib "usr/lib/${TRIPLET}")
foreach(pattern
        " \\./usr/bin/tavrel\n"
        " \\./usr/share/man/man1/tavrel\\.1\\.gz\n"
        " \\./usr/share/doc/tavrel/copyright\n"
        " \\./usr/share/doc/tavrel/${changelog}\n"
        " \\./usr/share/man/ja/man1/tavrel\\.1\\.gz\n"
        " \\./usr/include/tavrel/filter\\.h\n"
        " \\./usr/include/tavrel/text_charset\\.h\n"
        " \\./usr/include/tavrel/joiner\\.h\n"
        " \\./${lib}/libtavrel_engine\\.[^ ]+\n"
        " \\./${lib}/libtavrel_text\\.[^ ]+\n"
        " \\./${lib}/cmake/tavrel/tavrelConfig\\.cmake\n"
        " \\./${lib}/cmake/tavrel/tavrelConfigVersion\\.cmake\n"
        " \\./${lib}/pkgconfig/tavrel\\.pc\n")
    if(NOT listing MATCHES "${pattern}")
        fail("the package lacks ${pattern}:\n${listing}")
    endif()
endforeach()
# Nothing for the machine's architecture outside the multiarch directory.
if(listing MATCHES " \\./usr/lib/[^/\n]+\n")
    fail("a file directly in /usr/lib, not in /usr/lib/${TRIPLET}:\n${listing}")
endif()
# The Python module is a package of its own.
if(listing MATCHES "python")
    fail("the package tavrel holds a Python file:\n${listing}")
endif()

# --- python3-tavrel -----------------------------------------------------------
expect_fields("${python_deb}" "Package=python3-tavrel" "Version=${VERSION}" "Section=python")
execute_process(COMMAND "${DPKG_DEB}" -f "${python_deb}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT depends MATCHES "(^|, )python3 \\(>= 3\\.[0-9]+~\\), python3 \\(<< 3\\.[0-9]+\\)(, |$)")
    fail("python3-tavrel depends on '${depends}', not on one version of python3")
endif()
execute_process(COMMAND "${DPKG_DEB}" -c "${python_deb}" RESULT_VARIABLE status
    OUTPUT_VARIABLE python_listing)
foreach(pattern
        " \\./usr/lib/python3/dist-packages/tavrel/_tavrel\\.cpython-[^ /]+\\.so\n"
        " \\./usr/lib/python3/dist-packages/tavrel/__init__\\.py\n"
        " \\./usr/lib/python3/dist-packages/tavrel/__init__\\.pyi\n"
        " \\./usr/lib/python3/dist-packages/tavrel/py\\.typed\n"
        " \\./usr/lib/python3/dist-packages/tavrel-${VERSION}\\.dist-info/METADATA\n"
        " \\./usr/share/doc/python3-tavrel/copyright\n"
        " \\./usr/share/doc/python3-tavrel/${changelog}\n")
    if(NOT python_listing MATCHES "${pattern}")
        fail("python3-tavrel lacks ${pattern}:\n${python_listing}")
    endif()
endforeach()

# --- the files themselves -------------------------------------------------------
set(root "${WORK_DIR}/root")
run("${DPKG_DEB}" -x "${deb}" "${root}")
run("${DPKG_DEB}" -x "${python_deb}" "${root}")

execute_process(COMMAND "${root}/usr/bin/tavrel" --version
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE version_line)
if(NOT status EQUAL 0 OR NOT version_line MATCHES "^tavrel version ${VERSION} [^\n]+\n$")
    fail("tavrel --version: status ${status}, '${out}${version_line}', expected 'tavrel version ${VERSION} ...'")
endif()

function(gunzip file var)
    execute_process(COMMAND gzip -dc "${file}" RESULT_VARIABLE status OUTPUT_VARIABLE text)
    if(NOT status EQUAL 0)
        fail("gzip -dc ${file} failed")
    endif()
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

gunzip("${root}/usr/share/man/man1/tavrel.1.gz" page)
if(NOT page MATCHES "\n\\.TH TAVREL 1 [^ ]+ \"tavrel ${VERSION}\"")
    fail("the manual page's .TH line does not name tavrel ${VERSION}")
endif()
file(STRINGS "${root}/usr/lib/${TRIPLET}/pkgconfig/tavrel.pc" pc_version REGEX "^Version: ")
if(NOT pc_version STREQUAL "Version: ${VERSION}")
    fail("tavrel.pc has '${pc_version}', expected 'Version: ${VERSION}'")
endif()
set(PACKAGE_FIND_VERSION ${VERSION})
include("${root}/usr/lib/${TRIPLET}/cmake/tavrel/tavrelConfigVersion.cmake")
if(NOT PACKAGE_VERSION STREQUAL VERSION OR NOT PACKAGE_VERSION_EXACT)
    fail("tavrelConfigVersion.cmake says ${PACKAGE_VERSION}, expected ${VERSION}")
endif()

# copyright: Debian's machine-readable format, with the licence of LICENSE.
file(READ "${root}/usr/share/doc/tavrel/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n")
    fail("the copyright file does not start with the machine-readable Format line:\n${copyright}")
endif()
file(STRINGS "${SOURCE_DIR}/LICENSE" licence_lines)
list(POP_FRONT licence_lines title)
foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
        set(expected "\nCopyright: ${CMAKE_MATCH_1}\nLicense: Expat\n")
    elseif(line STREQUAL "")
        continue()
    else()
        set(expected "\n ${line}\n")
    endif()
    string(FIND "${copyright}" "${expected}" at)
    if(at EQUAL -1)
        fail("the copyright file lacks '${expected}' of LICENSE:\n${copyright}")
    endif()
endforeach()

gunzip("${root}/usr/share/doc/tavrel/${changelog}" packaged_changelog)
file(READ "${SOURCE_DIR}/CHANGELOG" tree_changelog)
if(NOT packaged_changelog STREQUAL tree_changelog)
    fail("${changelog} is not CHANGELOG of the tree")
endif()

# --- a program built against the packaged library ---------------------------------
consume(PREFIX "${root}/usr" LIBDIR "lib/${TRIPLET}" CMAKEDIR "lib/${TRIPLET}/cmake/tavrel"
    WORK "${WORK_DIR}" CONSUMER_DIR "${CONSUMER_DIR}" CXX "${CXX}" CXX_FLAGS "${CXX_FLAGS}"
    BUILD_TYPE "${BUILD_TYPE}" GENERATOR "${GENERATOR}" PKG_CONFIG "${PKG_CONFIG}"
    VERSION "${VERSION}")

# --- the packaged Python module, with the interpreter it was built for ---------------
file(STRINGS "${DEB_BUILD_DIR}/CMakeCache.txt" python REGEX "^TAVREL_PYTHON_EXECUTABLE:")
string(REGEX REPLACE "^[^=]*=" "" python "${python}")
python_tests(PYTHON "${python}" MODULE_DIR "${root}/usr/lib/python3/dist-packages"
    PROGRAM "${root}/usr/bin/tavrel" SOURCE_DIR "${SOURCE_DIR}")

# --- lintian -----------------------------------------------------------------------
if(NOT LINTIAN)
    fail("lintian is not installed (apt-get install lintian): the package cannot be checked")
endif()
execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --display-info "${deb}" "${python_deb}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
    fail("lintian (status ${status}):\n${out}${err}")
endif()
message(STATUS "lintian: ${out}(no error, no warning)")
