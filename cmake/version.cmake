# The program's version for every `--version`: the project's version, and the commit where the
# sources are a git checkout. The header velmora/version.h is written at configure time; the commit
# part is refreshed by every build but rewritten only when it changed, so neither a commit nor an
# edit makes CMake configure again, and only the programs' main files recompile.
set(_version_dir ${PROJECT_BINARY_DIR}/include/velmora_version/velmora)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${_version_dir}/version.h @ONLY)

find_package(Git QUIET)
add_custom_target(velmora_version_commit
  COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${_version_dir}/commit.h -P ${CMAKE_CURRENT_LIST_DIR}/commit.cmake
  BYPRODUCTS ${_version_dir}/commit.h
  COMMENT "Reading the sources' commit"
  VERBATIM)

add_library(velmora_version INTERFACE)
target_include_directories(velmora_version INTERFACE ${PROJECT_BINARY_DIR}/include/velmora_version)
add_dependencies(velmora_version velmora_version_commit)
