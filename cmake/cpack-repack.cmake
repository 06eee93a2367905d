# CPack post-build script: packs each .deb again with dpkg-deb so that it depends only on the
# sources. Members are sorted, owned by root, and every file time is SOURCE_DATE_EPOCH: taken from
# the environment, else from the sources' last commit. Outside git and without the variable, the
# times stay as built.
set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(_epoch STREQUAL "" AND CPACK_VELMORA_GIT)
  execute_process(COMMAND "${CPACK_VELMORA_GIT}" -C "${CPACK_VELMORA_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  set(_epoch "")
endif()

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  # The build's umask must not show in the package either.
  execute_process(COMMAND chmod -R u+rwX,go+rX,go-w "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(_epoch)
    execute_process(COMMAND find "${_tree}" -exec touch --no-dereference --date=@${_epoch} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${_tree}" "${_deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
