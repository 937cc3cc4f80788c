#include "deidentify/engine/run/PathText.h"

#include <gtest/gtest.h>

namespace {

TEST(PathText, RelativeToStripsOnlyAWholeLeadingFolder) {
    struct Row {
        const char* path;
        const char* prefix;
        const char* want;
    };
    const Row rows[] = {
        {"/a/src/x/IM1", "/a/src", "x/IM1"},
        {"/a/src/x/IM1", "/a/src/", "x/IM1"},
        {"/a/src", "/a/src", ""},
        // A folder whose name only begins like the prefix keeps its whole path.
        {"/a/src2/x/IM1", "/a/src", "a/src2/x/IM1"},
        // Only the leading occurrence goes, never one further in.
        {"/b/a/src/IM1", "/a/src", "b/a/src/IM1"},
        {"/a/src/a/src/IM1", "/a/src", "a/src/IM1"},
        {"/a/src/x/IM1", "", "a/src/x/IM1"},
        {"  /a/src/x/IM1 ", "/a/src", "x/IM1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RelativeTo(row.path, row.prefix), row.want) << row.path << " less " << row.prefix;
    }
}

}  // namespace
