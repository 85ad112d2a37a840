# Helpers of the install and package checks (cmake -P scripts).

function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${text}")
endfunction()

# run(COMMAND...): runs the command, fails with its output if it fails.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        fail("command failed (${status}): ${command}\n${out}\n${err}")
    endif()
endfunction()

# The number of jobs for a build of tavrel inside a test.
function(build_jobs var)
    if("$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" STREQUAL "")
        set(${var} 4 PARENT_SCOPE)
    else()
        set(${var} "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" PARENT_SCOPE)
    endif()
endfunction()

# cpack_setting(BUILD NAME VAR): the value of the cpack setting NAME in the
# build tree BUILD (its CPackConfig.cmake).
function(cpack_setting build name var)
    file(READ "${build}/CPackConfig.cmake" settings)
    if(NOT settings MATCHES "\nset\\(${name} \"([^\"\n]*)\"\\)\n")
        fail("${build}/CPackConfig.cmake does not set ${name}")
    endif()
    set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# deb_packages(BUILD VAR): the names of the Debian packages that the build
# tree BUILD makes, one for each of its install components, sorted: tavrel
# and libtavrel-dev, and python3-tavrel when the Python module is built.
function(deb_packages build var)
    cpack_setting("${build}" CPACK_COMPONENTS_ALL components)
    set(names)
    foreach(component IN LISTS components)
        string(TOUPPER "${component}" upper)
        cpack_setting("${build}" CPACK_DEBIAN_${upper}_PACKAGE_NAME name)
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    foreach(needed libtavrel-dev tavrel)
        if(NOT needed IN_LIST names)
            fail("the build in ${build} makes the packages [${names}], not ${needed}")
        endif()
    endforeach()
    set(${var} "${names}" PARENT_SCOPE)
endfunction()

# make_deb(SOURCE BUILD OUT): the Debian packages as doc/packaging.md makes them
# (the deb preset: configure, build, cpack -G DEB), from the source tree
# SOURCE, built in BUILD, the packages written into OUT: one for each of the
# build's install components (deb_packages). Sets DEBS to their paths.
function(make_deb source build out)
    build_jobs(jobs)
    run(${CMAKE_COMMAND} -S "${source}" -B "${build}" --preset deb)
    run(${CMAKE_COMMAND} --build "${build}" --parallel ${jobs})
    run(${CMAKE_CPACK_COMMAND} --config "${build}/CPackConfig.cmake" -G DEB -B "${out}")
    deb_packages("${build}" expected)
    file(GLOB debs RELATIVE "${out}" "${out}/*.deb")
    list(SORT debs)
    list(TRANSFORM debs REPLACE "_.*$" "" OUTPUT_VARIABLE made)
    if(NOT made STREQUAL expected)
        fail("cpack made [${debs}] in ${out}, not the packages [${expected}]")
    endif()
    list(TRANSFORM debs PREPEND "${out}/")
    set(DEBS "${debs}" PARENT_SCOPE)
endfunction()

# expect_dependencies_installed(DEB): every package that DEB depends on is
# installed here, in a version that the dependency allows.
function(expect_dependencies_installed deb)
    find_program(dpkg_query dpkg-query REQUIRED)
    find_program(dpkg dpkg REQUIRED)
    execute_process(COMMAND "${DPKG_DEB}" -f "${deb}" Depends
        OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE ", " ";" clauses "${depends}")
    foreach(clause IN LISTS clauses)
        if(NOT clause MATCHES "^([a-z0-9][a-z0-9.+-]*)( \\(([<>=]+) ([^)]+)\\))?$")
            fail("${deb}: a dependency this check cannot read: '${clause}'")
        endif()
        set(package "${CMAKE_MATCH_1}")
        set(relation "${CMAKE_MATCH_3}")
        set(version "${CMAKE_MATCH_4}")
        execute_process(COMMAND "${dpkg_query}" -W -f "\${db:Status-Abbrev}\${Version}" "${package}"
            RESULT_VARIABLE status OUTPUT_VARIABLE installed ERROR_QUIET)
        if(NOT status EQUAL 0 OR NOT installed MATCHES "^ii +(.+)$")
            fail("${deb} depends on ${package}, which is not installed here")
        endif()
        set(installed "${CMAKE_MATCH_1}")
        if(relation)
            execute_process(COMMAND "${dpkg}" --compare-versions "${installed}" "${relation}"
                "${version}" RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                fail("${deb} depends on '${clause}'; ${package} ${installed} is installed here")
            endif()
        endif()
    endforeach()
endfunction()

# consume(PREFIX dir LIBDIR dir CMAKEDIR dir WORK dir CONSUMER_DIR dir CXX path
#         CXX_FLAGS flags BUILD_TYPE type GENERATOR name PKG_CONFIG path VERSION v)
# Builds and runs the consumer program against the tree installed in PREFIX,
# twice: through find_package(tavrel CONFIG), which must find PREFIX/CMAKEDIR,
# and through pkg-config, searching PREFIX/LIBDIR/pkgconfig and then only the
# system's own places (for icu-uc, which tavrel.pc requires).
function(consume)
    cmake_parse_arguments(PARSE_ARGV 0 arg ""
        "PREFIX;LIBDIR;CMAKEDIR;WORK;CONSUMER_DIR;CXX;CXX_FLAGS;BUILD_TYPE;GENERATOR;PKG_CONFIG;VERSION"
        "")
    set(consumer_build "${arg_WORK}/consumer-cmake")
    run(${CMAKE_COMMAND} -S "${arg_CONSUMER_DIR}" -B "${consumer_build}" -G "${arg_GENERATOR}"
        "-DCMAKE_CXX_COMPILER=${arg_CXX}"
        "-DCMAKE_CXX_FLAGS=${arg_CXX_FLAGS}"
        "-DCMAKE_BUILD_TYPE=${arg_BUILD_TYPE}"
        "-DCMAKE_PREFIX_PATH=${arg_PREFIX}"
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
    file(STRINGS "${consumer_build}/CMakeCache.txt" found_dir REGEX "^tavrel_DIR:")
    string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
    file(REAL_PATH "${found_dir}" found_dir)
    file(REAL_PATH "${arg_PREFIX}/${arg_CMAKEDIR}" expected_dir)
    if(NOT found_dir STREQUAL expected_dir)
        fail("find_package(tavrel) found ${found_dir}, not the test's ${expected_dir}")
    endif()
    run(${CMAKE_COMMAND} --build "${consumer_build}")
    run("${consumer_build}/consumer")

    execute_process(COMMAND "${arg_PKG_CONFIG}" --variable pc_path pkg-config
        OUTPUT_VARIABLE system_pc_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(ENV{PKG_CONFIG_LIBDIR} "${arg_PREFIX}/${arg_LIBDIR}/pkgconfig:${system_pc_path}")
    unset(ENV{PKG_CONFIG_PATH})
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
    execute_process(COMMAND "${arg_PKG_CONFIG}" --modversion tavrel
        RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE err
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT version STREQUAL "${arg_VERSION}")
        fail("pkg-config --modversion tavrel gave '${version}' (${status}), expected ${arg_VERSION}\n${err}")
    endif()
    execute_process(COMMAND "${arg_PKG_CONFIG}" --cflags --libs tavrel
        RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE err
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        fail("pkg-config --cflags --libs tavrel failed\n${err}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(extra UNIX_COMMAND "${arg_CXX_FLAGS}")
    string(REPLACE "." ";" version_parts "${version}")
    list(GET version_parts 0 major)
    list(GET version_parts 1 minor)
    set(consumer_pc "${arg_WORK}/consumer-pkg-config")
    run("${arg_CXX}" ${extra} -std=c++20 -DPACKAGE_VERSION_MAJOR=${major}
        -DPACKAGE_VERSION_MINOR=${minor} "${arg_CONSUMER_DIR}/consumer.cpp" ${flags}
        -o "${consumer_pc}")
    run("${consumer_pc}")
endfunction()

# python_tests(PYTHON path MODULE_DIR dir PROGRAM path SOURCE_DIR dir [ENVIRONMENT var=value...])
# Runs the Python module's tests (tests/python) with the interpreter PYTHON on
# the module in MODULE_DIR, nothing else on the path, against the program
# PROGRAM; they also check that the module imported is that one.
function(python_tests)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PYTHON;MODULE_DIR;PROGRAM;SOURCE_DIR" "ENVIRONMENT")
    file(GLOB modules "${arg_MODULE_DIR}/tavrel/_tavrel.*")
    if(NOT modules)
        fail("the Python module is not in ${arg_MODULE_DIR}")
    endif()
    unset(ENV{PYTHONPATH})
    run(${CMAKE_COMMAND} -E chdir "${arg_SOURCE_DIR}/tests/python"
        ${CMAKE_COMMAND} -E env ${arg_ENVIRONMENT}
            "PYTHONPATH=${arg_MODULE_DIR}"
            "TAVREL_PROGRAM=${arg_PROGRAM}"
            "TAVREL_EXAMPLES=${arg_SOURCE_DIR}/examples"
            "TAVREL_INSTALLED_MODULE_DIR=${arg_MODULE_DIR}"
            PYTHONDONTWRITEBYTECODE=1
        "${arg_PYTHON}" -m unittest test_tavrel)
endfunction()
