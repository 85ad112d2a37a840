# Run by cpack after it has installed into its staging tree and before it
# packs it (CPACK_PRE_BUILD_SCRIPTS): gives a Debian package's files the form
# Debian's own tools give them. Other generators keep the files as installed.
#   - every directory rwxr-xr-x, whatever the umask;
#   - programs and shared libraries without their .comment and .note
#     sections; static libraries with their debugging information and the
#     link-time optimisation code taken out (that code can only be read by
#     the compiler version that wrote it, and does not come out the same from
#     two build directories), and archive members without dates or owners;
#   - manual pages and changelogs compressed by gzip -9n (the most
#     compression, no name or time in the header).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command} failed (${status}): ${err}")
    endif()
endfunction()

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
        continue()
    elseif(IS_DIRECTORY "${entry}")
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        continue()
    endif()

    file(READ "${entry}" magic LIMIT 8 HEX)
    if(magic MATCHES "^7f454c46")       # ELF: a program or a shared library
        run("${CPACK_TAVREL_STRIP}" --remove-section=.comment --remove-section=.note "${entry}")
    elseif(magic STREQUAL "213c617263683e0a") # "!<arch>\n": a static library
        run("${CPACK_TAVREL_STRIP}" --strip-debug --remove-section=.comment --remove-section=.note
            --enable-deterministic-archives -R .gnu.lto_* -R .gnu.debuglto_*
            -N __gnu_lto_slim -N __gnu_lto_v1 "${entry}")
    elseif(entry MATCHES "/share/man/([^/]+/)?man[1-9]/[^/]+\\.[1-9]$"
            OR entry MATCHES "/share/doc/[^/]+/changelog(\\.Debian)?$")
        run(gzip -9nf "${entry}")
    endif()
endforeach()
