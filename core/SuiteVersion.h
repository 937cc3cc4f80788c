// The suite's version and the commit the build was made from (written at build time).
#pragma once

namespace suite {

const char* SuiteVersion();
// The commit's abbreviated name, "-dirty" appended when the tree had changes; "unknown" when
// the source was no git work tree.
const char* SuiteCommit();

}  // namespace suite
