# CPack pre-build script: removes the .comment and .note sections (the compiler's and linker's
# identification) from every ELF file staged for the package.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_file IN LISTS _files)
  if(IS_SYMLINK "${_file}")
    continue()
  endif()
  file(READ "${_file}" _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_VELMORA_OBJCOPY}" --remove-section=.comment --remove-section=.note
                            "${_file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
