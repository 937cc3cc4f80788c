// The shipped dictionary compiled into the core: the content a load of that file builds, array by
// array and entry by entry, and taken only for a file of exactly those bytes.
#include "core/DcmDictCompiled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "core/CDcmDictionary.h"
#include "core/DcmDictText.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

fs::path ShippedDictionary() { return testsupport::SourceDir() / "data" / "DCMDic.Txt"; }

// std::span has no comparison of its own. Arrays of different lengths count as unequal.
template <typename T>
bool SameArray(std::span<const T> a, std::span<const T> b) {
    return std::ranges::equal(a, b);
}

TEST(CompiledDictionary, EqualsTheShippedFilesLoad) {
    DcmDictContent loaded;
    ASSERT_EQ(DcmDictLoadTextFile(ShippedDictionary(), loaded), 0);
    const DcmDictContent& compiled = DcmDictCompiled::Content();
    // If the shipped file is edited and the compiled copy is not brought into line, this check
    // fails.
    EXPECT_EQ(DcmDictCompiled::Source(), testsupport::ReadFile(ShippedDictionary()));

    const DcmDictTables& a = compiled.Tables();
    const DcmDictTables& b = loaded.Tables();
    EXPECT_EQ(a.text, b.text);
    EXPECT_TRUE(SameArray(a.uids, b.uids));
    EXPECT_TRUE(SameArray(a.elements, b.elements));
    EXPECT_TRUE(SameArray(a.uidCells, b.uidCells));
    EXPECT_TRUE(SameArray(a.elementCells, b.elementCells));
    EXPECT_TRUE(SameArray(a.knownGroups, b.knownGroups));
    EXPECT_TRUE(SameArray(a.wildcards, b.wildcards));

    // Entry by entry, each found by its key in both.
    ASSERT_EQ(compiled.UidCount(), loaded.UidCount());
    // The floors here and for the elements below keep two empty dictionaries from passing as
    // equal.
    ASSERT_GT(compiled.UidCount(), 400u);
    for (uint32_t n = 0; n < loaded.UidCount(); ++n) {
        const DcmDictUidEntry want = loaded.UidAt(n);
        // The key comes from the loaded side and the search runs on the compiled one, so its
        // lookup is exercised and not just its arrays.
        const std::optional<DcmDictUidEntry> got = compiled.FindUid(want.UIDValue);
        ASSERT_TRUE(got) << want.UIDValue;
        EXPECT_EQ(std::tie(got->UIDValue, got->UIDName, got->UIDType, got->Part),
                  std::tie(want.UIDValue, want.UIDName, want.UIDType, want.Part));
    }
    ASSERT_EQ(compiled.ElementCount(), loaded.ElementCount());
    ASSERT_GT(compiled.ElementCount(), 4000u);
    for (uint32_t n = 0; n < loaded.ElementCount(); ++n) {
        const DcmDictElemEntry want = loaded.ElementAt(n);
        // The key is group and element digits joined: "0010" and "0010" give "00100010".
        const std::optional<DcmDictElemEntry> got =
            compiled.FindElement(std::string(want.Group) + std::string(want.Element));
        ASSERT_TRUE(got) << want.Group << want.Element;
        EXPECT_EQ(std::tie(got->Name, got->VR, got->VM, got->Status, got->Wildcard),
                  std::tie(want.Name, want.VR, want.VM, want.Status, want.Wildcard));
    }
    EXPECT_EQ(compiled.KnownGroups(), loaded.KnownGroups());
}

TEST(CompiledDictionary, StandsInOnlyForTheBytesItWasCompiledFrom) {
    const std::string shipped(DcmDictCompiled::Source());
    // The quotes belong to the search text, so the name itself starts one character after the
    // match.
    const size_t name = shipped.find("\"Patient's Name\"");
    ASSERT_NE(name, std::string::npos);
    std::string renamed = shipped;
    renamed.replace(name + 1, 14, "Patient's Nome");  // the same length
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool compiled;
        int opened;             // CDcmDictionary::Open
        const char* nameFound;  // the name of (0010,0010) after it
    };
    // The row with a changed byte keeps the file's size, so a comparison of sizes alone would not
    // pass. An empty file still opens but yields an empty name, while a folder or a missing file
    // does not open at all.
    const Case cases[] = {
        {"the shipped bytes", [&](const fs::path& p) { testsupport::WriteFile(p, shipped); }, true, 1, "Patient's Name"},
        {"one byte changed", [&](const fs::path& p) { testsupport::WriteFile(p, renamed); }, false, 1, "Patient's Nome"},
        {"one byte more", [&](const fs::path& p) { testsupport::WriteFile(p, shipped + "\n"); }, false, 1, "Patient's Name"},
        {"the last byte missing",
         [&](const fs::path& p) { testsupport::WriteFile(p, shipped.substr(0, shipped.size() - 1)); }, false, 1,
         "Patient's Name"},
        {"empty", [&](const fs::path& p) { testsupport::WriteFile(p, ""); }, false, 1, ""},
        {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, false, 0, "stale"},
        {"missing", [&](const fs::path&) {}, false, 0, "stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory per case, so that the file or folder of one row is not met by the next.
        testsupport::TempDir dir;
        const fs::path path = dir / "DCMDic.Txt";
        c.make(path);
        const std::shared_ptr<const DcmDictContent> content = DcmDictCompiled::For(path);
        EXPECT_EQ(content != nullptr, c.compiled);
        if (content) {
            // The shared compiled object itself is handed out, not a copy of it.
            EXPECT_EQ(content.get(), &DcmDictCompiled::Content());
        }

        // An object of its own, so that the process-wide instance keeps its content.
        CDcmDictionary dictionary;
        EXPECT_EQ(dictionary.Open(path.string()), c.opened);
        // The marker shows whether Lookup wrote to the name: for the empty file it must be
        // replaced by an empty string, and where Open failed Lookup is not called and it stays.
        std::string found = "stale", vr, vm, status;
        if (c.opened == 1) dictionary.Lookup(0x0010, 0x0010, found, vr, vm, status);
        EXPECT_EQ(found, c.nameFound);
    }
}

TEST(CompiledDictionary, AChangeCopiesTheCompiledArraysFirst) {
    // Starts from the compiled tables, which other users share, so a change has to go into arrays
    // of its own.
    DcmDictContent content(DcmDictCompiled::Content().Tables());
    // The key exists already, so the entry is replaced and the element count below stays the same.
    content.AddElement({"0010", "0010", "Changed", "PN", "1", "1", 0});
    EXPECT_EQ(content.FindElement("00100010")->Name, "Changed");
    // An entry that was not touched must still be found after the arrays were copied.
    EXPECT_EQ(content.FindElement("00280010")->Name, "Rows");
    EXPECT_EQ(content.ElementCount(), DcmDictCompiled::Content().ElementCount());
    // The shared compiled content must still give the old name.
    EXPECT_EQ(DcmDictCompiled::Content().FindElement("00100010")->Name, "Patient's Name");
}

}  // namespace
