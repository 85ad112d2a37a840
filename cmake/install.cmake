# Install rules, the CMake package, the pkg-config file and the packages.
#
# Layout under the prefix:
#   bin/tavrel                         the program
#   share/man/man1/tavrel.1            its manual page (one per entry of
#                                      TAVREL_MAN_PAGES below)
#   share/doc/PACKAGE/                 copyright (the licence) and changelog, for
#                                      each package: tavrel, libtavrel-dev, ...
#   share/man/ja/man1/tavrel.1         the manual page in Japanese (man -L ja)
#   include/tavrel/filter.h            the text-level library's whole interface,
#   include/tavrel/text_charset.h      with the charsets it is opened with
#   include/tavrel/joiner.h            the engine's whole interface
#   LIBDIR/libtavrel_text.a            the text-level library
#   LIBDIR/libtavrel_engine.a          the engine (a shared library with
#                                      -DBUILD_SHARED_LIBS=ON)
#   LIBDIR/cmake/tavrel/               find_package(tavrel CONFIG) -> tavrel::text,
#                                      tavrel::engine
#   LIBDIR/pkgconfig/tavrel.pc         pkg-config --cflags --libs tavrel
#   PYTHONDIR/tavrel/                  the Python package (import tavrel): the
#                                      extension module _tavrel.<abi>.so, the
#                                      files of python/tavrel (py.typed, types)
#   PYTHONDIR/tavrel-VERSION.dist-info/ its name and version, for pip and
#                                      importlib.metadata
#
# LIBDIR is lib, or on Debian with the prefix /usr (the Debian package's
# build, the deb preset) the multiarch directory lib/<triplet>, as
# GNUInstallDirs sets it. PYTHONDIR is TAVREL_PYTHON_INSTALL_DIR, the
# interpreter's platform library directory under the prefix (on Debian with
# the prefix /usr: lib/python3/dist-packages). Callers include the headers as
# <tavrel/filter.h> and <tavrel/joiner.h>.
#
# The install components become the Debian packages (packaging.cmake), split
# as Debian splits a program and its library:
#   tavrel   the program and its manual pages           package tavrel
#   dev      the headers, the static libraries, the     package libtavrel-dev
#            CMake package and tavrel.pc
#   python   the Python module                          package python3-tavrel
# (A shared engine, -DBUILD_SHARED_LIBS=ON, goes with the program, its
# development link with the rest of the library.)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tavrel)
# Directories made by the install and in packages have the same mode whatever
# the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TAVREL_INSTALL_CMAKEDIR ""
    CACHE STRING "Where the CMake package files are installed, relative to the prefix (empty: LIBDIR/cmake/tavrel)")
mark_as_advanced(TAVREL_INSTALL_CMAKEDIR)
if(NOT TAVREL_INSTALL_CMAKEDIR)
    set(TAVREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrel)
endif()

# The engine is exported as tavrel::engine, the name the build tree's alias
# has; the text-level library as tavrel::text.
set_target_properties(tavrel_engine PROPERTIES EXPORT_NAME engine)
set_target_properties(tavrel_text PROPERTIES EXPORT_NAME text)

install(TARGETS tavrel
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS tavrel_engine tavrel_text
    EXPORT tavrelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tavrel NAMELINK_COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavrel
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrel COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Manual pages, as paths in the source tree: man/NAME.N is installed in
# share/man/manN/, man/LANG/NAME.N in share/man/LANG/manN/. Each page is
# configured first: "@PROJECT_VERSION@" in its .TH line becomes the version.
set(TAVREL_MAN_PAGES man/tavrel.1 man/ja/tavrel.1)
foreach(page IN LISTS TAVREL_MAN_PAGES)
    if(NOT page MATCHES "^man/(([^/]+)/)?[^/]+\\.([1-9])$")
        message(FATAL_ERROR "not a manual page path: ${page}")
    endif()
    set(page_dir ${CMAKE_INSTALL_MANDIR}/${CMAKE_MATCH_1}man${CMAKE_MATCH_3})
    configure_file(${PROJECT_SOURCE_DIR}/${page} ${PROJECT_BINARY_DIR}/${page} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${page} DESTINATION ${page_dir})
endforeach()

if(TARGET tavrel_python)
    install(TARGETS tavrel_python
        LIBRARY DESTINATION ${TAVREL_PYTHON_INSTALL_DIR}/tavrel
        COMPONENT python)
    install(FILES ${TAVREL_PYTHON_PACKAGE_FILES}
        DESTINATION ${TAVREL_PYTHON_INSTALL_DIR}/tavrel
        COMPONENT python)
    install(DIRECTORY ${TAVREL_PYTHON_PATH}/tavrel-${PROJECT_VERSION}.dist-info
        DESTINATION ${TAVREL_PYTHON_INSTALL_DIR}
        COMPONENT python)
endif()

# CMake package.
install(EXPORT tavrelTargets
    NAMESPACE tavrel::
    DESTINATION ${TAVREL_INSTALL_CMAKEDIR}
    COMPONENT dev)
configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/tavrelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/tavrelConfig.cmake
    INSTALL_DESTINATION ${TAVREL_INSTALL_CMAKEDIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/tavrelConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/tavrelConfig.cmake
    ${PROJECT_BINARY_DIR}/tavrelConfigVersion.cmake
    DESTINATION ${TAVREL_INSTALL_CMAKEDIR}
    COMPONENT dev)

# pkg-config file. Its prefix is found from the file's own place, so that the
# same file serves `cmake --install --prefix ANY` and the Debian package.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "tavrel.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH TAVREL_PC_PREFIX_FROM_PCFILEDIR
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TAVREL_PC_PREFIX_FROM_PCFILEDIR
    "${TAVREL_PC_PREFIX_FROM_PCFILEDIR}")
foreach(library engine text)
    string(TOUPPER ${library} upper)
    get_target_property(TAVREL_${upper}_OUTPUT_NAME tavrel_${library} OUTPUT_NAME)
    if(NOT TAVREL_${upper}_OUTPUT_NAME)
        set(TAVREL_${upper}_OUTPUT_NAME tavrel_${library})
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrel.pc.in
    ${PROJECT_BINARY_DIR}/tavrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrel.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
