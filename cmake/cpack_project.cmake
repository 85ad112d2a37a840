# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE), with
# the CPACK_TAVREL_* settings of packaging.cmake.

if(NOT CPACK_INSTALL_CMAKE_PROJECTS)
    # The source tarball (CPackSourceConfig.cmake installs no project): the
    # files git tracks, as they are in the work tree, and nothing else. They
    # are copied into a staging tree, which cpack packs whole.
    if(NOT CPACK_TAVREL_GIT)
        message(FATAL_ERROR "the source tarball is made from a git checkout, and git was not found")
    endif()
    execute_process(COMMAND "${CPACK_TAVREL_GIT}" -c core.quotePath=false ls-files --cached
        WORKING_DIRECTORY "${CPACK_TAVREL_SOURCE_DIR}"
        RESULT_VARIABLE status OUTPUT_VARIABLE tracked ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the source tarball is made from a git checkout: git ls-files failed in ${CPACK_TAVREL_SOURCE_DIR}\n${err}")
    endif()
    string(REGEX REPLACE "\n$" "" tracked "${tracked}")
    string(REPLACE "\n" ";" tracked "${tracked}")
    set(stage "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/tracked-files")
    file(REMOVE_RECURSE "${stage}")
    foreach(path IN LISTS tracked)
        set(file "${CPACK_TAVREL_SOURCE_DIR}/${path}")
        if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
            message(FATAL_ERROR "${path} is tracked but not in the work tree: restore it or commit its removal")
        endif()
        get_filename_component(dir "${stage}/${path}" DIRECTORY)
        file(COPY "${file}" DESTINATION "${dir}")
    endforeach()
    set(CPACK_INSTALLED_DIRECTORIES "${stage};/")
    set(CPACK_IGNORE_FILES "")
    set(CPACK_PACKAGING_INSTALL_PREFIX /)
    return()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    if(NOT CPACK_TAVREL_DEBIAN_LAYOUT)
        message(FATAL_ERROR "the Debian package is made from a build for the prefix /usr, which "
            "puts the libraries in lib/<triplet>: cmake --workflow --preset deb, or configure "
            "with -DCMAKE_INSTALL_PREFIX=/usr")
    endif()
    if(NOT CPACK_TAVREL_CHANGELOG_VERSION STREQUAL CPACK_TAVREL_DEBIAN_VERSION)
        message(FATAL_ERROR "the newest released entry of CHANGELOG is for ${CPACK_TAVREL_CHANGELOG_VERSION}, "
            "the package is version ${CPACK_TAVREL_DEBIAN_VERSION}: add an entry for it at the top")
    endif()
    # The time stamp of every file in the package: the environment's, or the
    # date of the newest changelog entry.
    if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TAVREL_CHANGELOG_EPOCH}")
    endif()
    # The modes of the package's three members (debian-binary, control.tar.gz,
    # data.tar.gz) follow the umask; dpkg-buildpackage builds with 022.
    execute_process(COMMAND sh -c umask OUTPUT_VARIABLE umask OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT umask MATCHES "^0*22$")
        message(WARNING "the umask is ${umask}: the package is the same as one made "
            "elsewhere from the same sources only with umask 022")
    endif()
endif()
