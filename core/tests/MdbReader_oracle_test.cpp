// The reading layer against the database tools' own listing and export of the same file.
#include "core/MdbReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/Oracle.h"

namespace {

const std::string kDatabase = (testsupport::SourceDir() / "core" / "tests" / "data" / "DateTestDatabase.mdb").string();

// Empty pieces between separators are kept, but a separator at the very end adds none: "a\n\nb\n"
// gives "a", "" and "b". A listing that ends each name with a line break therefore yields just the
// names.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        pieces.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// The lists are compared whole, so the order of the names counts as well as the set; -S makes the
// tool list system tables too, as the true argument does for the reader.
TEST(MdbReaderOracle, TableNamesMatchTheTableListing) {
    ASSERT_TRUE(testsupport::RequireTool("mdb-tables"));
    MdbReader reader;
    ASSERT_TRUE(reader.Open(kDatabase)) << reader.LastError();

    auto user = testsupport::Run({"mdb-tables", "-1", kDatabase});
    auto all = testsupport::Run({"mdb-tables", "-1", "-S", kDatabase});
    ASSERT_EQ(user.exitCode, 0) << user.err;
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(reader.TableNames(), Split(user.out, '\n'));
    EXPECT_EQ(reader.TableNames(true), Split(all.out, '\n'));
}

TEST(MdbReaderOracle, RowsMatchTheExport) {
    ASSERT_TRUE(testsupport::RequireTool("mdb-export"));
    MdbReader reader;
    ASSERT_TRUE(reader.Open(kDatabase)) << reader.LastError();
    for (const std::string& name : reader.TableNames()) {
        SCOPED_TRACE(name);
        // Unquoted values, unit separator between values and record separator between rows.
        auto exported = testsupport::Run({"mdb-export", "-Q", "-d", "\x1f", "-R", "\x1e", kDatabase, name});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        std::vector<std::string> lines = Split(exported.out, '\x1e');
        // The first piece holds the column names, which is why the row count below is one less and
        // row r is compared with piece r + 1.
        ASSERT_FALSE(lines.empty());

        MdbReader::Table table;
        ASSERT_TRUE(reader.ReadTable(name, table)) << reader.LastError();
        EXPECT_EQ(table.columns, Split(lines[0], '\x1f'));
        ASSERT_EQ(table.rows.size(), lines.size() - 1);
        for (size_t r = 0; r < table.rows.size(); ++r) {
            std::vector<std::string> expected = Split(lines[r + 1], '\x1f');
            // With three columns, "1" followed by two separators splits into "1" and "" only;
            // resizing adds the third, empty value.
            expected.resize(table.columns.size());  // trailing empty values
            EXPECT_EQ(table.rows[r], expected) << "row " << r;
        }
    }
}

}  // namespace
