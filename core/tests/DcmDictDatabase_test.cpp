// Turning the rows of the dictionary tables into entries. No database with these tables can be
// made here, so the rows are written as the reading layer hands them over.
#include "core/DcmDictDatabase.h"

#include <gtest/gtest.h>

namespace {

// Hands made-up MdbReader tables to DcmDictAddDatabaseRows and checks what arrives in the content.
// The first test loads a good pair of tables and looks the entries up; the second spoils one
// column at a time and expects the result code of the table concerned, the column's name in the
// error text and no stored elements.
MdbReader::Table UidTable() {
    MdbReader::Table t;
    t.columns = {"Part", "uidvalue", "UIDName", "UIDType"};  // any order, any case
    t.rows = {{"PS3.4", "1.2.840.10008.1.1", "Verification SOP Class", "SOP Class"},
              {"", "1.2.3", "", ""}};
    return t;
}

MdbReader::Table ElementTable() {
    MdbReader::Table t;
    t.columns = {"ID", "Group", "Element", "Name", "VR", "VM", "Status", "Wildcard"};
    // Each cell is text, the mask included: "48" is read as a decimal number and becomes 0x30.
    t.rows = {{"1", "0010", "0010", "Patient's Name", "PN", "1", "1", "0"},
              {"2", "60xx", "3000", "Overlay Data", "OX", "1", "1", "48"},
              {"3", "0028", "0010", "Rows", "US", "1", "", ""},      // null columns read empty
              {"4", "50xx", "3000", "Curve Data", "OX", "1", "0", "304"}};  // low 8 bits: 48
    return t;
}

TEST(DictionaryDatabaseRows, RowsBecomeEntriesByColumnName) {
    DcmDictContent content;
    std::string error;
    ASSERT_EQ(DcmDictAddDatabaseRows(UidTable(), ElementTable(), content, error), DcmDictDatabaseResult::Loaded)
        << error;
    const std::optional<DcmDictUidEntry> uid = content.FindUid("1.2.840.10008.1.1");
    ASSERT_TRUE(uid.has_value());
    EXPECT_EQ(uid->UIDName, "Verification SOP Class");
    EXPECT_EQ(uid->UIDType, "SOP Class");
    EXPECT_EQ(uid->Part, "PS3.4");

    const std::optional<DcmDictElemEntry> name = content.FindElement("00100010");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->Name, "Patient's Name");
    EXPECT_EQ(name->VR, "PN");
    EXPECT_EQ(name->Status, "1");
    EXPECT_EQ(name->Wildcard, 0);
    EXPECT_EQ(content.FindElement("60xx3000")->Wildcard, 0x30);
    // 304 is 0x130, and its low 8 bits are 0x30.
    EXPECT_EQ(content.FindElement("50xx3000")->Wildcard, 0x30);
    // An empty mask cell counts as 0 and does not make the load fail.
    EXPECT_EQ(content.FindElement("00280010")->Wildcard, 0);
    // Groups are listed in row order, not sorted.
    EXPECT_EQ(content.KnownGroups(), (std::vector<std::string>{"0010", "60xx", "0028", "50xx"}));
}

TEST(DictionaryDatabaseRows, MissingColumnNamesItsTable) {
    DcmDictContent content;
    std::string error;
    MdbReader::Table uids = UidTable();
    uids.columns[0] = "Parts";
    EXPECT_EQ(DcmDictAddDatabaseRows(uids, ElementTable(), content, error), DcmDictDatabaseResult::UidQueryFailed);
    EXPECT_NE(error.find("Part"), std::string::npos) << error;

    MdbReader::Table elements = ElementTable();
    // Just the heading of the last column goes; the rows keep eight cells, so the column list
    // decides.
    elements.columns.pop_back();
    EXPECT_EQ(DcmDictAddDatabaseRows(UidTable(), elements, content, error),
              DcmDictDatabaseResult::ElemQueryFailed);
    EXPECT_NE(error.find("Wildcard"), std::string::npos) << error;
    // This covers both calls: the first one passed a good element table, which must stay unloaded
    // once the UID table is refused.
    EXPECT_EQ(content.ElementCount(), 0u);
}

}  // namespace
