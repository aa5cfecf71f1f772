# Writes the source's `git describe` into OUTPUT (build/VERSION beside the programs), so that the
# tools that start runs can record which program made a result. Run at every build, not only at
# configure time; the file is rewritten only when the text changes. A source without git history
# (an unpacked archive) records "unknown".
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --tags
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR version STREQUAL "")
  set(version "unknown")
endif()
set(text "${version}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
