#include "deidentify/engine/run/PathText.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// The quick way is taken only where it gives what lexically_relative gives: each row's path or
// base has something that the quick way must not cut short.
TEST(PathText, LexicallyBelowIsWhatTheLibraryGives) {
    const std::pair<const char*, const char*> rows[] = {
        {"/a/src/x/IM1", "/a/src"},     {"/a/src/IM1", "/a/src"},       {"/a/src/x/IM1", "/a/src/"},
        {"/a/src", "/a/src"},           {"/a/src/", "/a/src"},          {"/a/src2/x/IM1", "/a/src"},
        {"/a/src/x//IM1", "/a/src"},    {"/a/src//x/IM1", "/a/src"},    {"/a/src/./x/IM1", "/a/src"},
        {"/a/src/x/../IM1", "/a/src"},  {"/a/src/x/IM1/", "/a/src"},    {"/a/src/x/.", "/a/src"},
        {"/a/src/x/IM1", "/a/./src"},   {"/a/src/x/IM1", "/a/x/../src"}, {"/a/src/x/IM1", "//a/src"},
        {"/a/src/x/IM1", "/"},          {"/IM1", "/"},                  {"/b/IM1", "/a/src"},
        {"src/x/IM1", "src"},           {"src/x/IM1", "/src"},          {"/src/x/IM1", "src"},
        {"./src/x/IM1", "./src"},       {"/a/src/x/IM1", ""},           {"/a/src/...", "/a/src"},
        {"/a/src/.x/IM1", "/a/src"},    {"/a/src/x/IM1", "/a/src/x/IM1/y"},
    };
    for (const auto& [path, base] : rows) {
        EXPECT_EQ(LexicallyBelow(path, base), std::filesystem::path(path).lexically_relative(base).generic_string())
            << path << " below " << base;
    }
}

}  // namespace
