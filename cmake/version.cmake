# The version is set once, in the project() call; everything else takes it
# from there: the engine's joiner_version (and so the program's version line)
# through the generated header tavrel_version.h, the manual pages through
# @PROJECT_VERSION@ in their .TH line (install.cmake), tavrel.pc, the CMake
# package's version file and the packages (packaging.cmake).
#
# Targets that need the number in code link tavrel_version (build tree only).

configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrel_version.h.in
    ${PROJECT_BINARY_DIR}/generated/tavrel_version.h @ONLY)
add_library(tavrel_version INTERFACE)
target_include_directories(tavrel_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
