// Classic filter strings and default extensions of the file dialogs.
#include <gtest/gtest.h>

#include "appframe/MfcFilter.h"

namespace {

// Splits classic filter strings, where names and patterns alternate between bars, and picks the
// extension to add to a typed name.
TEST(MfcFilter, ParsesNamePatternPairs) {
    const auto f = appframe::ParseMfcFilter(
        "Sniffer file(*.Cap;*.pcap;*.dnm)|*.Cap;*.pcap;*.dnm|all files(*.*)|*.*|");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].name, "Sniffer file(*.Cap;*.pcap;*.dnm)");
    EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.Cap", "*.pcap", "*.dnm"}));
    EXPECT_EQ(f[1].patterns, (std::vector<std::string>{"*.*"}));

    // The doubled bar at the end adds no third pair.
    const auto g = appframe::ParseMfcFilter("Show Folders Only|.|All Files (*.*)|*.*||");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].patterns, (std::vector<std::string>{"."}));
    EXPECT_TRUE(appframe::ParseMfcFilter("").empty());
    // A name without a pattern is dropped.
    EXPECT_TRUE(appframe::ParseMfcFilter("Name only").empty());
}

TEST(MfcFilter, DefaultExtensionOnlyForANameWithoutOne) {
    EXPECT_EQ(appframe::ExtensionToAdd("/x/report", "dcm"), "dcm");
    // The dot in the folder name does not count as an extension, and the one leading ".Cap" is
    // removed.
    EXPECT_EQ(appframe::ExtensionToAdd("/x.y/report", ".Cap"), "Cap");
    EXPECT_EQ(appframe::ExtensionToAdd("/x/report.txt", "dcm"), "");
    EXPECT_EQ(appframe::ExtensionToAdd("/x/report", ""), "");
}

}  // namespace
