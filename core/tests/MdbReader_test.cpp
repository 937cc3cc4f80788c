/*
 * Runs the database reader through its refusals first, then through a real sample file: listing,
 * reading, column lookup and closing. A failed call must return false and, where checked, leave a
 * text in LastError. The reader is expected to stay usable after a refusal, since one object goes
 * through several failed opens in a row.
 */
#include "core/MdbReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testsupport/Oracle.h"

namespace {

std::filesystem::path TestDatabase() {
    return testsupport::SourceDir() / "core" / "tests" / "data" / "DateTestDatabase.mdb";
}

TEST(MdbReader, RefusesWhatIsNotAnOpenDatabase) {
    testsupport::TempDir dir;
    MdbReader reader;
    MdbReader::Table table;
    // Filled beforehand, so the check below proves that a failed read empties the table.
    table.columns = {"stale"};
    EXPECT_FALSE(reader.ReadTable("RegUID", table));
    EXPECT_FALSE(reader.LastError().empty());
    EXPECT_TRUE(table.columns.empty());

    EXPECT_FALSE(reader.Open(dir / "missing.mdb"));
    EXPECT_FALSE(reader.LastError().empty());
    EXPECT_FALSE(reader.IsOpen());

    // A file that exists but holds no database, unlike the missing path before it and the folder
    // after it.
    testsupport::WriteFile(dir / "text.mdb", std::string(4096, 'x'));
    EXPECT_FALSE(reader.Open(dir / "text.mdb"));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.Open(dir.path()));
    EXPECT_TRUE(reader.TableNames().empty());
}

TEST(MdbReader, ListsTablesAndReportsMissingOnes) {
    MdbReader reader;
    ASSERT_TRUE(reader.Open(TestDatabase())) << reader.LastError();
    const std::vector<std::string> user = reader.TableNames();
    const std::vector<std::string> all = reader.TableNames(true);
    ASSERT_FALSE(user.empty());
    EXPECT_GT(all.size(), user.size());
    for (const std::string& name : user) {
        // With position 0, rfind can match only at the start, so this tests for a prefix.
        EXPECT_NE(name.rfind("MSys", 0), 0u) << name;
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    }

    MdbReader::Table table;
    EXPECT_FALSE(reader.ReadTable("RegDcmElem", table));
    EXPECT_NE(reader.LastError().find("RegDcmElem"), std::string::npos) << reader.LastError();

    // Table names compare without case, as the database engine compares them.
    std::string lower = user.front();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_TRUE(reader.ReadTable(lower, table)) << reader.LastError();
    EXPECT_FALSE(table.columns.empty());
    if (!table.columns.empty()) {
        EXPECT_EQ(table.ColumnIndex(table.columns.back()), static_cast<int>(table.columns.size() - 1));
    }
    EXPECT_EQ(table.ColumnIndex("no such column"), -1);
    for (const auto& row : table.rows) EXPECT_EQ(row.size(), table.columns.size());

    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    // The name was readable before Close, so only the closed state can make this fail.
    EXPECT_FALSE(reader.ReadTable(user.front(), table));
}

}  // namespace
