# Writes the header with the sources' commit: cmake -DGIT=... -DSOURCE_DIR=... -DOUTPUT=... -P commit.cmake
# Outside a git checkout (a source archive, or sources inside someone else's repository) it names none.
set(_text "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0)
    file(REAL_PATH "${_top}" _top)
    file(REAL_PATH "${SOURCE_DIR}" _src)
  endif()
  if(_rc EQUAL 0 AND _top STREQUAL _src)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0)
      # Untracked files are left out: build folders live in the tree. No index lock is taken, so a
      # build never stands in the way of a commit made meanwhile.
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} --no-optional-locks status --porcelain
                              --untracked-files=no
                      OUTPUT_VARIABLE _changes RESULT_VARIABLE _rc ERROR_QUIET)
      set(_text " (commit ${_commit}")
      if(_rc EQUAL 0 AND NOT _changes STREQUAL "")
        string(APPEND _text "-dirty")
      endif()
      string(APPEND _text ")")
    endif()
  endif()
endif()
set(_content "// Generated at build time by cmake/commit.cmake.\n#pragma once\n#define VELMORA_COMMIT_TEXT \"${_text}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
endif()
if(NOT _old STREQUAL _content)
  file(WRITE ${OUTPUT} "${_content}")
endif()
