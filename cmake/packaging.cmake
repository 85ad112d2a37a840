# Packages made with cpack from the install rules:
#   cpack -G DEB    one Debian package for each install component (the
#                   component tavrel: tavrel_<version>_<arch>.deb; dev:
#                   libtavrel-dev_<version>_<arch>.deb; python, when the
#                   module is built: python3-tavrel_<version>_<arch>.deb),
#                   made from a build for the prefix /usr
#                   (cmake --workflow --preset deb)
#   cpack -G TGZ    the same tree as a tarball
#   cpack --config CPackSourceConfig.cmake, or the target dist:
#                   tavrel-<version>.tar.gz, the files git tracks in the tree
# cmake/cpack_project.cmake is read by cpack itself: it checks the Debian
# package's build and version and picks the tracked files for the source
# tarball. See doc/packaging.md.

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)

set(TAVREL_PACKAGE_MAINTAINER "tavrel maintainers <maintainers@tavrel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(TAVREL_DEBIAN_REVISION ""
    CACHE STRING "Debian revision of the package version (empty: a native package)")

# The Debian layout: the build installs into /usr, GNUInstallDirs has put the
# libraries in lib/<triplet>. Only such a build makes a Debian package.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(TAVREL_DEBIAN_LAYOUT ON)
else()
    set(TAVREL_DEBIAN_LAYOUT OFF)
endif()

set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVREL_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
find_program(TAVREL_DPKG_DEB dpkg-deb)
mark_as_advanced(TAVREL_DPKG_DEB)
if(TAVREL_DPKG_DEB AND TAVREL_DEBIAN_LAYOUT)
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# --- Debian ------------------------------------------------------------------
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TAVREL_DEBIAN_VERSION ${PROJECT_VERSION})
if(TAVREL_DEBIAN_REVISION)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVREL_DEBIAN_REVISION})
    string(APPEND TAVREL_DEBIAN_VERSION "-${TAVREL_DEBIAN_REVISION}")
    set(TAVREL_CHANGELOG_NAME changelog.Debian)
else()
    set(TAVREL_CHANGELOG_NAME changelog)
endif()
# Stripping, compression and modes as Debian has them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)
set(CPACK_TAVREL_STRIP ${CMAKE_STRIP})

# share/doc/PACKAGE/copyright: LICENSE in Debian's machine-readable form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: not the MIT licence's title, copyright line and terms")
endif()
set(TAVREL_COPYRIGHT ${CMAKE_MATCH_1})
# The terms as a field's continuation lines: each indented, a blank line as " .".
string(REPLACE "\n\n" "\n.\n" TAVREL_LICENSE_TERMS "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " TAVREL_LICENSE_TERMS " ${TAVREL_LICENSE_TERMS}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

# tavrel_debian_package(COMPONENT PACKAGE SUMMARY DESCRIPTION)
# The install component COMPONENT becomes the Debian package PACKAGE, with
# the one-line SUMMARY and the longer DESCRIPTION (paragraphs separated by a
# line holding "."), and gets the share/doc/PACKAGE/ that Debian asks of every
# package: copyright and the changelog. Settings beyond these are made with
# CPack's own per-component variables, e.g. CPACK_DEBIAN_<COMPONENT>_PACKAGE_DEPENDS.
function(tavrel_debian_package component package summary description)
    string(TOUPPER ${component} name)
    # Named, for cpack makes one package per component only of components it
    # is told of, and of a single one not at all.
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
    set(CPACK_DEBIAN_${name}_PACKAGE_NAME ${package} PARENT_SCOPE)
    set(CPACK_DEBIAN_${name}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${doc_dir} COMPONENT ${component})
    install(FILES ${TAVREL_CHANGELOG} DESTINATION ${doc_dir} RENAME ${TAVREL_CHANGELOG_NAME}
        COMPONENT ${component})
endfunction()

# The packages. (CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset: cpack would
# put it before the description of every package.)
# (Lines of a description are wrapped again where they are shown.)
set(TAVREL_DEBIAN_WHAT_IT_DOES "For every line end it decides whether the line end closes
something (a paragraph, a heading, a list item, a quoted mail line, a rule
line, a line of English) or only wraps a sentence, and writes each paragraph
back on one line with the join mark where the wraps were.")
tavrel_debian_package(tavrel tavrel
    "join hard-wrapped lines of Japanese text into paragraphs"
    "tavrel is a console filter for Japanese plain text in Shift-JIS (code page
932), UTF-8, EUC-JP or ISO-2022-JP whose paragraphs were broken into short
lines at a fixed width.
${TAVREL_DEBIAN_WHAT_IT_DOES}
It can also tell the charset of each input by itself, and rewrite files in
place.
.
The C++ library is the package libtavrel-dev, the Python module the package
python3-tavrel.")

# The library, for building programs that join text as tavrel does: what
# their build needs beside the compiler is what the CMake package and
# tavrel.pc ask for, ICU's development files of the version the library was
# built with (its symbols carry the version) and the threads of the C library.
tavrel_debian_package(dev libtavrel-dev
    "C++ library joining hard-wrapped lines of Japanese text into paragraphs"
    "The static C++20 libraries of tavrel, which joins hard-wrapped lines of
Japanese plain text in Shift-JIS (code page 932), UTF-8, EUC-JP or
ISO-2022-JP into paragraphs.
${TAVREL_DEBIAN_WHAT_IT_DOES}
.
The text-level library (<tavrel/filter.h>) joins whole texts or streams in
any of these charsets as the program does; the line-join engine under it
(<tavrel/joiner.h>) decides on the line ends of Shift-JIS lines. The
package holds their headers, a CMake package (find_package(tavrel) gives
tavrel::text and tavrel::engine) and a pkg-config file (tavrel).")
find_package(ICU QUIET COMPONENTS uc)
if(NOT ICU_VERSION MATCHES "^([0-9]+)")
    message(FATAL_ERROR "cannot tell the version of ICU ('${ICU_VERSION}') for libtavrel-dev's Depends")
endif()
math(EXPR icu_next_major "${CMAKE_MATCH_1} + 1")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libicu-dev (>= ${ICU_VERSION}), libicu-dev (<< ${icu_next_major}~)")

# The Python module, built for one version of the interpreter (Debian's
# python3 in the deb preset), in the directory of Debian's own modules.
if(TARGET tavrel_python)
    tavrel_debian_package(python python3-tavrel
        "Python module joining hard-wrapped lines of Japanese text into paragraphs"
        "The module tavrel joins hard-wrapped lines of Japanese plain text in
Shift-JIS (code page 932), UTF-8, EUC-JP or ISO-2022-JP into paragraphs,
exactly as the program tavrel does: tavrel.join() for a whole text (bytes,
or a str), a tavrel.Filter fed a stream in pieces of any size, and
tavrel.decisions(), the verdict on every line end of a text.")
    string(REPLACE "." ";" python_version "${TAVREL_PYTHON_VERSION}")
    list(GET python_version 0 python_major)
    list(GET python_version 1 python_minor)
    math(EXPR python_next_minor "${python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${TAVREL_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next_minor})")
endif()

# --- the source tarball ------------------------------------------------------
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
# The tracked files are picked by cpack_project.cmake, not by patterns.
set(CPACK_SOURCE_IGNORE_FILES "")
find_program(TAVREL_GIT git)
mark_as_advanced(TAVREL_GIT)
add_custom_target(dist
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Making ${CPACK_SOURCE_PACKAGE_FILE_NAME}.tar.gz of the tracked files"
    VERBATIM)

# What cpack_project.cmake reads.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_TAVREL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TAVREL_GIT ${TAVREL_GIT})
set(CPACK_TAVREL_DEBIAN_LAYOUT ${TAVREL_DEBIAN_LAYOUT})
set(CPACK_TAVREL_DEBIAN_VERSION ${TAVREL_DEBIAN_VERSION})
set(CPACK_TAVREL_CHANGELOG_VERSION ${TAVREL_CHANGELOG_VERSION})
set(CPACK_TAVREL_CHANGELOG_EPOCH ${TAVREL_CHANGELOG_EPOCH})

include(CPack)
