# Checks the Debian packages made by make_deb.cmake, each on its own, as a
# system installs it alone with the packages it depends on (which must be
# installed here, in versions the dependencies allow).
# tavrel: its control fields; that it holds the program, the manual pages,
# the copyright file and the changelog under /usr, and no header or library;
# that the version of the project reaches the program's version line and the
# manual page. libtavrel-dev: its control fields and Depends (ICU's
# development files, which the CMake package and tavrel.pc ask for); that it
# holds the headers, the libraries and both package descriptions (in the
# multiarch directory), and no program; that the version reaches tavrel.pc and
# the CMake package; that a program builds against it, alone, through the
# CMake package and through pkg-config. python3-tavrel, when the build made
# it: its control fields, the module in Debian's directory of modules, and
# the Python module's tests run on the packaged module and program with the
# interpreter it was built for. (lintian checks them: check_lintian.cmake.)
#
# cmake -DDEB_DIR=... -DDEB_BUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DVERSION=...
#       -DTRIPLET=... -DDPKG_DEB=... -DPKG_CONFIG=... -DCONSUMER_DIR=...
#       -DCXX=... "-DCXX_FLAGS=..." -DBUILD_TYPE=... -DGENERATOR=... -P check_deb.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
deb_packages("${DEB_BUILD_DIR}" packages)
foreach(package IN LISTS packages)
    file(GLOB found "${DEB_DIR}/${package}_*.deb")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        fail("expected one package ${package} in ${DEB_DIR}, found [${found}]")
    endif()
    set(${package}_deb "${found}")
endforeach()
set(deb "${tavrel_deb}")
set(dev_deb "${libtavrel-dev_deb}")
if("python3-tavrel" IN_LIST packages)
    set(python_deb "${python3-tavrel_deb}")
else()
    set(python_deb "")
endif()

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

# contents(DEB VAR): the file list of the package (dpkg-deb -c).
function(contents deb var)
    execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" RESULT_VARIABLE status
        OUTPUT_VARIABLE listing)
    if(NOT status EQUAL 0)
        fail("dpkg-deb -c failed on ${deb}")
    endif()
    set(${var} "${listing}" PARENT_SCOPE)
endfunction()

# expect_files(DEB LISTING PATTERN...): the listing has a line for each pattern.
function(expect_files deb listing)
    foreach(pattern IN LISTS ARGN)
        if(NOT listing MATCHES "${pattern}")
            fail("${deb} lacks ${pattern}:\n${listing}")
        endif()
    endforeach()
endfunction()

# unpack(DEB ROOT): the package's files under ROOT, and nothing else there.
function(unpack deb root)
    file(REMOVE_RECURSE "${root}")
    run("${DPKG_DEB}" -x "${deb}" "${root}")
endfunction()

foreach(package_deb IN LISTS deb dev_deb python_deb)
    expect_dependencies_installed("${package_deb}")
endforeach()
string(REPLACE "." "\\." lib "usr/lib/${TRIPLET}")

# --- tavrel: the program and its manual pages ----------------------------------------
expect_fields("${deb}" "Package=tavrel" "Version=${VERSION}" "Section=text")
contents("${deb}" listing)
expect_files("${deb}" "${listing}"
    " \\./usr/bin/tavrel\n"
    " \\./usr/share/man/man1/tavrel\\.1\\.gz\n"
    " \\./usr/share/man/ja/man1/tavrel\\.1\\.gz\n"
    " \\./usr/share/doc/tavrel/copyright\n"
    " \\./usr/share/doc/tavrel/${changelog}\n")
if(listing MATCHES " \\./usr/(include|lib)/[^\n]*[^/]\n")
    fail("the package tavrel holds a header or a library:\n${listing}")
endif()

set(root "${WORK_DIR}/tavrel")
unpack("${deb}" "${root}")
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

# copyright: Debian's machine-readable format, with the licence of LICENSE;
# the changelog: CHANGELOG of the tree. The same in every package.
file(STRINGS "${SOURCE_DIR}/LICENSE" licence_lines)
list(POP_FRONT licence_lines title)
file(READ "${SOURCE_DIR}/CHANGELOG" tree_changelog)
function(expect_copyright_and_changelog package root)
    file(READ "${root}/usr/share/doc/${package}/copyright" copyright)
    if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n")
        fail("${package}'s copyright file does not start with the machine-readable Format line:\n${copyright}")
    endif()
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
            fail("${package}'s copyright file lacks '${expected}' of LICENSE:\n${copyright}")
        endif()
    endforeach()
    gunzip("${root}/usr/share/doc/${package}/${changelog}" packaged_changelog)
    if(NOT packaged_changelog STREQUAL tree_changelog)
        fail("${package}'s ${changelog} is not CHANGELOG of the tree")
    endif()
endfunction()
expect_copyright_and_changelog(tavrel "${root}")

# --- libtavrel-dev: the library ----------------------------------------------------
expect_fields("${dev_deb}" "Package=libtavrel-dev" "Version=${VERSION}" "Section=libdevel")
execute_process(COMMAND "${DPKG_DEB}" -f "${dev_deb}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT depends MATCHES "(^|, )libicu-dev \\(>= [0-9.]+\\), libicu-dev \\(<< [0-9]+~\\)(, |$)")
    fail("libtavrel-dev depends on '${depends}', not on ICU's development files of one version")
endif()
contents("${dev_deb}" listing)
expect_files("${dev_deb}" "${listing}"
    " \\./usr/include/tavrel/filter\\.h\n"
    " \\./usr/include/tavrel/text_charset\\.h\n"
    " \\./usr/include/tavrel/joiner\\.h\n"
    " \\./${lib}/libtavrel_engine\\.a\n"
    " \\./${lib}/libtavrel_text\\.a\n"
    " \\./${lib}/cmake/tavrel/tavrelConfig\\.cmake\n"
    " \\./${lib}/cmake/tavrel/tavrelConfigVersion\\.cmake\n"
    " \\./${lib}/cmake/tavrel/tavrelTargets\\.cmake\n"
    " \\./${lib}/pkgconfig/tavrel\\.pc\n"
    " \\./usr/share/doc/libtavrel-dev/copyright\n"
    " \\./usr/share/doc/libtavrel-dev/${changelog}\n")
# Nothing for the machine's architecture outside the multiarch directory.
if(listing MATCHES " \\./usr/lib/[^/\n]+\n")
    fail("a file directly in /usr/lib, not in /usr/lib/${TRIPLET}:\n${listing}")
endif()
if(listing MATCHES " \\./usr/(bin|share/man)/[^\n]*[^/]\n")
    fail("the package libtavrel-dev holds a program or a manual page:\n${listing}")
endif()

set(dev_root "${WORK_DIR}/libtavrel-dev")
unpack("${dev_deb}" "${dev_root}")
expect_copyright_and_changelog(libtavrel-dev "${dev_root}")
file(STRINGS "${dev_root}/usr/lib/${TRIPLET}/pkgconfig/tavrel.pc" pc_version REGEX "^Version: ")
if(NOT pc_version STREQUAL "Version: ${VERSION}")
    fail("tavrel.pc has '${pc_version}', expected 'Version: ${VERSION}'")
endif()
set(PACKAGE_FIND_VERSION ${VERSION})
include("${dev_root}/usr/lib/${TRIPLET}/cmake/tavrel/tavrelConfigVersion.cmake")
if(NOT PACKAGE_VERSION STREQUAL VERSION OR NOT PACKAGE_VERSION_EXACT)
    fail("tavrelConfigVersion.cmake says ${PACKAGE_VERSION}, expected ${VERSION}")
endif()

# A program built against the library of this package alone (and the
# system's ICU, which the package depends on).
consume(PREFIX "${dev_root}/usr" LIBDIR "lib/${TRIPLET}" CMAKEDIR "lib/${TRIPLET}/cmake/tavrel"
    WORK "${WORK_DIR}" CONSUMER_DIR "${CONSUMER_DIR}" CXX "${CXX}" CXX_FLAGS "${CXX_FLAGS}"
    BUILD_TYPE "${BUILD_TYPE}" GENERATOR "${GENERATOR}" PKG_CONFIG "${PKG_CONFIG}"
    VERSION "${VERSION}")

# --- python3-tavrel: the Python module, when the build made it ----------------------
if(NOT python_deb)
    message(STATUS "checked tavrel and libtavrel-dev (the build made no python3-tavrel)")
    return()
endif()
expect_fields("${python_deb}" "Package=python3-tavrel" "Version=${VERSION}" "Section=python")
execute_process(COMMAND "${DPKG_DEB}" -f "${python_deb}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT depends MATCHES "(^|, )python3 \\(>= 3\\.[0-9]+~\\), python3 \\(<< 3\\.[0-9]+\\)(, |$)")
    fail("python3-tavrel depends on '${depends}', not on one version of python3")
endif()
contents("${python_deb}" listing)
expect_files("${python_deb}" "${listing}"
    " \\./usr/lib/python3/dist-packages/tavrel/_tavrel\\.cpython-[^ /]+\\.so\n"
    " \\./usr/lib/python3/dist-packages/tavrel/__init__\\.py\n"
    " \\./usr/lib/python3/dist-packages/tavrel/__init__\\.pyi\n"
    " \\./usr/lib/python3/dist-packages/tavrel/py\\.typed\n"
    " \\./usr/lib/python3/dist-packages/tavrel-${VERSION}\\.dist-info/METADATA\n"
    " \\./usr/share/doc/python3-tavrel/copyright\n"
    " \\./usr/share/doc/python3-tavrel/${changelog}\n")
if(listing MATCHES " \\./usr/(bin|include|share/man)/[^\n]*[^/]\n")
    fail("the package python3-tavrel holds more than the module:\n${listing}")
endif()

# The packaged module's tests, with the interpreter it was built for and the
# packaged program.
set(python_root "${WORK_DIR}/python3-tavrel")
unpack("${python_deb}" "${python_root}")
expect_copyright_and_changelog(python3-tavrel "${python_root}")
file(STRINGS "${DEB_BUILD_DIR}/CMakeCache.txt" python REGEX "^TAVREL_PYTHON_EXECUTABLE:")
string(REGEX REPLACE "^[^=]*=" "" python "${python}")
python_tests(PYTHON "${python}" MODULE_DIR "${python_root}/usr/lib/python3/dist-packages"
    PROGRAM "${root}/usr/bin/tavrel" SOURCE_DIR "${SOURCE_DIR}")
message(STATUS "checked tavrel, libtavrel-dev and python3-tavrel")
