# Packages made with cpack from the install rules:
#   cpack -G DEB    tavrel_<version>_<arch>.deb, installing under /usr
#   cpack -G TGZ    the same tree as a tarball
# See the README, "Installing and packaging".

set(TAVREL_PACKAGE_MAINTAINER "tavrel maintainers <maintainers@tavrel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "join hard-wrapped lines of Japanese Shift-JIS or UTF-8 text into paragraphs")
set(CPACK_PACKAGE_CONTACT ${TAVREL_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
find_program(TAVREL_DPKG_DEB dpkg-deb)
mark_as_advanced(TAVREL_DPKG_DEB)
if(TAVREL_DPKG_DEB)
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# cpack puts the summary first and this text after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tavrel is a console filter for Japanese plain text in Shift-JIS (code page
932), or in UTF-8 with -u, whose paragraphs were broken into short lines at a
fixed width. For every
line end it decides whether the line end closes something (a paragraph, a
heading, a list item, a quoted mail line, a rule line, a line of English) or
only wraps a sentence, and writes each paragraph back on one line with the
join mark where the wraps were.
.
The package also holds the line-join engine as a C++ library, with its
header <tavrel/joiner.h>, a CMake package (tavrel::engine) and a pkg-config
file (tavrel).")
# Manual pages in a Debian package are compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man.cmake)

include(CPack)
