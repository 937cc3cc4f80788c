# Writes the suite's version and the commit of the source tree into OUTPUT, touching the file only
# when its text changes (run at every build by the suite_version_source target).
# -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=...
set(commit "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND head)
    set(commit "${head}")
    execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(dirty EQUAL 1)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
set(text "// Written by cmake/WriteSuiteVersion.cmake at build time.
#include \"core/SuiteVersion.h\"

namespace suite {

const char* SuiteVersion() { return \"${VERSION}\"; }
const char* SuiteCommit() { return \"${commit}\"; }

}  // namespace suite
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
