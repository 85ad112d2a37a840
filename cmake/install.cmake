# Install rules, the CMake package, the pkg-config file and the Debian package.
#
# Layout under the prefix:
#   bin/tavrel                         the program
#   share/man/man1/tavrel.1            its manual page
#   share/man/ja/man1/tavrel.1         the manual page in Japanese (man -L ja)
#   include/tavrel/joiner.h            the engine's whole interface
#   lib/libtavrel_engine.a             the engine (a shared library with
#                                      -DBUILD_SHARED_LIBS=ON)
#   lib/cmake/tavrel/                  find_package(tavrel CONFIG) -> tavrel::engine
#   lib/pkgconfig/tavrel.pc            pkg-config --cflags --libs tavrel
#
# Callers include the header as <tavrel/joiner.h>.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrel
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")
mark_as_advanced(TAVREL_INSTALL_CMAKEDIR)

# The engine is exported as tavrel::engine, the name the build tree's alias has.
set_target_properties(tavrel_engine PROPERTIES EXPORT_NAME engine)

install(TARGETS tavrel
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS tavrel_engine
    EXPORT tavrelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrel
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/man/tavrel.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/ja/tavrel.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)

# CMake package.
install(EXPORT tavrelTargets
    NAMESPACE tavrel::
    DESTINATION ${TAVREL_INSTALL_CMAKEDIR})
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
    DESTINATION ${TAVREL_INSTALL_CMAKEDIR})

# pkg-config file. Its prefix is found from the file's own place, so that the
# same file serves `cmake --install --prefix ANY` and the Debian package.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "tavrel.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH TAVREL_PC_PREFIX_FROM_PCFILEDIR
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TAVREL_PC_PREFIX_FROM_PCFILEDIR
    "${TAVREL_PC_PREFIX_FROM_PCFILEDIR}")
get_target_property(TAVREL_ENGINE_OUTPUT_NAME tavrel_engine OUTPUT_NAME)
if(NOT TAVREL_ENGINE_OUTPUT_NAME)
    set(TAVREL_ENGINE_OUTPUT_NAME tavrel_engine)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrel.pc.in
    ${PROJECT_BINARY_DIR}/tavrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrel.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
