// The log buffer behind the log list: line joining, trimming, pausing, bounds, many writers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "appframe/LogBuffer.h"

namespace {

// Appends text in pieces to a LogBuffer and compares the lines it holds, read through this helper
// by count and index. The tests cover how pieces join into lines, how old lines are trimmed, what
// pausing and clearing do, and several threads writing while another reads.
std::vector<std::string> Lines(const appframe::LogBuffer& b) {
    std::vector<std::string> out;
    for (size_t i = 0; i < b.Count(); ++i) out.push_back(b.Line(static_cast<int64_t>(i)));
    return out;
}

using V = std::vector<std::string>;

TEST(LogBuffer, JoinsAndSplitsLinesAsAppended) {
    struct Case {
        std::vector<std::string> texts;
        V lines;
    };
    // In the first case "a\nb" leaves b open, so the next piece continues it and gives "bc".
    const Case cases[] = {
        {{"a\nb", "c\n"}, {"a", "bc"}},
        {{"a\nb", "c\n", "d"}, {"a", "bc", "d"}},   // after a line feed a new line starts
        {{"a", "\n\nx"}, {"ax"}},                    // empty pieces dropped, x continues a
        {{"a\n", "\n\nx"}, {"a", "x"}},
        {{"one\rtwo\n"}, {"one two"}},               // a carriage return shows as a blank
        {{"", "\n"}, {}},
    };
    for (const Case& c : cases) {
        appframe::LogBuffer b;
        for (const std::string& t : c.texts) b.Append(t);
        EXPECT_EQ(Lines(b), c.lines) << c.texts.front();
    }
}

TEST(LogBuffer, DropsTheOldestMaximumOnceOneAndAHalfTimesIsReached) {
    appframe::LogBuffer b;
    // One and a half times 4 is 6, so six lines stay untrimmed. The seventh append drops the
    // oldest four: 7 - 4 = 3.
    b.SetMaximum(4);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(b.Append("l" + std::to_string(i) + "\n").trimmed);
    const auto r = b.Append("l6\n");
    EXPECT_TRUE(r.trimmed);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(Lines(b), (V{"l4", "l5", "l6"}));
}

TEST(LogBuffer, PausedTextIsLostAndIndexesOutsideGiveEmptyText) {
    appframe::LogBuffer b;
    b.Append("kept\n");
    b.SetPaused(true);
    EXPECT_FALSE(b.Append("lost\n").taken);
    b.SetPaused(false);
    EXPECT_EQ(Lines(b), (V{"kept"}));
    EXPECT_EQ(b.Line(1), "");
    EXPECT_EQ(b.Line(-1), "");
    // No line feed here, so the line is still open when Clear runs.
    b.Append("open");
    b.Clear();
    b.Append("new");
    EXPECT_EQ(Lines(b), (V{"new"}));  // Clear marks the last line ended
}

TEST(LogBuffer, ManyWritersAndAReaderKeepEveryLineWhole) {
    appframe::LogBuffer b;
    // Well above the 8000 lines written, so trimming cannot disturb the final count.
    b.SetMaximum(100000);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&b, t] {
            for (int i = 0; i < 2000; ++i) b.Append("writer" + std::to_string(t) + "\n");
        });
    }
    std::thread reader([&b] {
        // While the buffer is empty this asks for line -1, which gives empty text.
        for (int i = 0; i < 2000; ++i) (void)b.Line(static_cast<int64_t>(b.Count()) - 1);
    });
    for (auto& w : writers) w.join();
    reader.join();
    ASSERT_EQ(b.Count(), 8000u);
    // "writer0" to "writer3" have 7 characters; mixed pieces would give another length.
    for (size_t i = 0; i < b.Count(); ++i) ASSERT_EQ(b.Line(static_cast<int64_t>(i)).size(), 7u);
}

}  // namespace
