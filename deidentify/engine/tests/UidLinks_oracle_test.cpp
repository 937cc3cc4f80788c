// A folder run over hand-made files whose instance UIDs stand in many places (meta group, nested
// references, a sequence coded as UN, a UI element coded as UN or under a wrong VR, UIDREF
// content items, multi-valued UIDs, DICOMDIR records), read back with dcmdump: no original
// instance UID is left, each original has one replacement across the files of the run, and
// class, transfer syntax and implementation UIDs stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::ByteBuilder;

namespace {

// Every instance UID of the files comes from this root (and every one has the same length, so
// none is a prefix of another).
const std::string kOurRoot = "1.2.826.0.1.3680043.9.7433.";
std::string Uid(int n) { return kOurRoot + "1." + std::to_string(n); }

const std::string kCtClass = "1.2.840.10008.5.1.4.1.1.2";
const std::string kMrClass = "1.2.840.10008.5.1.4.1.1.4";
const std::string kDirectoryClass = "1.2.840.10008.1.3.10";
const std::string kExplicitLittle = "1.2.840.10008.1.2.1";
const std::string kImplicitLittle = "1.2.840.10008.1.2";
const std::string kImplementation = "1.2.826.0.1.3680043.9.7434.1";

std::string Even(std::string v, char pad) {
    if (v.size() % 2 != 0) v += pad;
    return v;
}

// Explicit VR little endian elements and defined-length sequences of one item each.
struct Explicit : ByteBuilder {
    Explicit& Ui(uint16_t g, uint16_t e, const std::string& uid, const char* vr = "UI") {
        Ex(g, e, vr, Even(uid, vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' '));
        return *this;
    }
    Explicit& Text(uint16_t g, uint16_t e, const char* vr, const std::string& text) {
        Ex(g, e, vr, Even(text, ' '));
        return *this;
    }
    Explicit& Seq(uint16_t g, uint16_t e, std::initializer_list<ByteBuilder> items) {
        ByteBuilder content;
        for (const ByteBuilder& item : items) content.Item(static_cast<uint32_t>(item.size())).Append(item);
        Ex(g, e, "SQ", content.Text());
        return *this;
    }
};

// Implicit VR little endian elements and defined-length sequences of one item each.
struct Implicit : ByteBuilder {
    Implicit& El(uint16_t g, uint16_t e, const std::string& value, char pad = '\0') {
        Im(g, e, Even(value, pad));
        return *this;
    }
    Implicit& Seq(uint16_t g, uint16_t e, std::initializer_list<ByteBuilder> items) {
        ByteBuilder content;
        for (const ByteBuilder& item : items) content.Item(static_cast<uint32_t>(item.size())).Append(item);
        Im(g, e, content.Text());
        return *this;
    }
};

// Preamble, "DICM" and the meta group for a data set of this class, instance and transfer syntax.
std::string Part10(const std::string& sopClass, const std::string& instance, const std::string& syntax,
                   const ByteBuilder& dataSet) {
    Explicit body;
    body.Ex(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    body.Ui(0x0002, 0x0002, sopClass).Ui(0x0002, 0x0003, instance).Ui(0x0002, 0x0010, syntax).Ui(0x0002, 0x0012, kImplementation);
    ByteBuilder file;
    file.Fill(128).Raw("DICM").Ex(0x0002, 0x0000, "UL", ByteBuilder().Le32(static_cast<uint32_t>(body.size())).Text());
    return file.Append(body).Append(dataSet).Text();
}

// Path ("GGGG,EEEE" joined by ".", items as "[i]") to value of every element dcmdump shows with
// a value in brackets.
std::map<std::string, std::string> DumpValues(const fs::path& file) {
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-q", "+L", "-Un", "+uc", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file << r.err;
    std::map<std::string, std::string> values;
    std::vector<std::string> prefix(1), sequence;
    std::vector<int> items;
    const std::regex line(R"(^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) (\w\w) (.*)$)");
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const size_t depth = m[1].length() / 2;
        std::string tag = m[2].str() + "," + m[3].str();
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        prefix.resize(depth + 2);
        sequence.resize(depth + 1);
        items.resize(depth + 2);
        if (tag == "FFFE,E000") {
            if (depth == 0) continue;
            prefix[depth + 1] = sequence[depth - 1] + ".[" + std::to_string(items[depth]++) + "].";
        } else if (tag.rfind("FFFE,", 0) != 0) {
            const std::string path = prefix[depth] + tag;
            const std::string rest = m[5].str();
            if (m[4].str() == "SQ") {
                sequence[depth] = path;
                items[depth + 1] = 0;
            } else if (!rest.empty() && rest[0] == '[') {
                values[path] = rest.substr(1, rest.find(']') - 1);
            }
        }
    }
    return values;
}

std::vector<std::string> Components(const std::string& value) {
    std::vector<std::string> out;
    std::stringstream in(value);
    for (std::string c; std::getline(in, c, '\\');) out.push_back(c);
    return out;
}

class UidLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadDictionary();
    }

    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        store_ = OpenShippedSettings(dir_.path(), ini_);
        store_->WriteInt("General", "AnonType", 1);
        store_->WriteInt("General", "ModifyFileName", 0);
        store_->WriteInt("General", "ModifyFolderName", 0);
        store_->WriteString("General", "SourcePath", (dir_.path() / "in").string());
        store_->WriteString("General", "DestinationPath", (dir_.path() / "out").string());
    }

    void TearDown() override { CIniStore::Close(1); }

    void WriteInputs() {
        fs::create_directories(dir_.path() / "in");
        // An explicit VR image: references nested two deep, a referenced-instances sequence coded
        // as UN (implicit VR items inside, one of them holding a sequence of undefined length), a
        // multi-valued UID, a UID under a wrong VR and one coded as UN, a UIDREF content item.
        Implicit un;
        un.Item(0xFFFFFFFFu)
            .ImHeader(0x0008, 0x1199, 0xFFFFFFFFu)
            .Item(0xFFFFFFFFu);
        un.El(0x0008, 0x1150, kCtClass).El(0x0008, 0x1155, Uid(109));
        un.ItemEnd().SeqEnd();
        un.El(0x0020, 0x000D, Uid(108));
        un.ItemEnd();
        Explicit a;
        a.Ui(0x0008, 0x0016, kCtClass).Ui(0x0008, 0x0018, Uid(101)).Text(0x0008, 0x0060, "CS", "CT");
        a.Seq(0x0008, 0x1115, {Explicit()
                                   .Seq(0x0008, 0x1140, {Explicit().Ui(0x0008, 0x1150, kCtClass).Ui(0x0008, 0x1155, Uid(105))})
                                   .Ui(0x0020, 0x000E, Uid(103))});
        a.Ex(0x0008, 0x1200, "UN", un.Text());
        a.Ui(0x0008, 0x3010, Uid(110) + "\\" + Uid(102));
        a.Text(0x0010, 0x0010, "PN", "Doe^John").Text(0x0010, 0x0020, "LO", "PID12345");
        a.Ui(0x0018, 0x1002, Uid(111), "LO");
        a.Ui(0x0020, 0x000D, Uid(102)).Ui(0x0020, 0x000E, Uid(103)).Ui(0x0020, 0x0052, Uid(104)).Ui(0x0020, 0x0200, Uid(104));
        a.Ui(0x0020, 0x9161, Uid(106), "UN");
        a.Seq(0x0020, 0x9221, {Explicit().Ui(0x0020, 0x9164, Uid(107))});
        a.Seq(0x0040, 0xA730, {Explicit()
                                   .Text(0x0040, 0xA010, "CS", "CONTAINS")
                                   .Text(0x0040, 0xA040, "CS", "UIDREF")
                                   .Ui(0x0040, 0xA124, Uid(102))});
        testsupport::WriteFile(dir_.path() / "in" / "IMGA", Part10(kCtClass, Uid(101), kExplicitLittle, a));

        // An implicit VR image of the same study, frame and concatenation, referencing the first.
        Implicit b;
        b.El(0x0008, 0x0016, kMrClass).El(0x0008, 0x0018, Uid(112));
        b.Seq(0x0008, 0x1140, {Implicit().El(0x0008, 0x1150, kCtClass).El(0x0008, 0x1155, Uid(101))});
        b.El(0x0010, 0x0010, "Doe^John", ' ');
        b.El(0x0020, 0x000D, Uid(102)).El(0x0020, 0x000E, Uid(113)).El(0x0020, 0x0052, Uid(104)).El(0x0020, 0x0200, Uid(104));
        b.El(0x0020, 0x9161, Uid(106));
        b.Seq(0x0040, 0xA730, {Implicit().El(0x0040, 0xA040, "UIDREF", ' ').El(0x0040, 0xA124, Uid(108))});
        testsupport::WriteFile(dir_.path() / "in" / "IMGB", Part10(kMrClass, Uid(112), kImplicitLittle, b));

        // A DICOMDIR over both, its records chained by no offsets.
        auto record = [](const char* type) {
            Explicit r;
            r.Ex(0x0004, 0x1400, "UL", ByteBuilder().Le32(0).Text());
            r.Ex(0x0004, 0x1410, "US", ByteBuilder().Le16(0xFFFF).Text());
            r.Ex(0x0004, 0x1420, "UL", ByteBuilder().Le32(0).Text());
            r.Text(0x0004, 0x1430, "CS", type);
            return r;
        };
        auto image = [&](const char* file, const std::string& sopClass, const std::string& instance, const std::string& syntax) {
            Explicit r = record("IMAGE");
            r.Text(0x0004, 0x1500, "CS", file).Ui(0x0004, 0x1510, sopClass).Ui(0x0004, 0x1511, instance).Ui(0x0004, 0x1512, syntax);
            return r;
        };
        Explicit patient = record("PATIENT");
        patient.Text(0x0010, 0x0010, "PN", "Doe^John").Text(0x0010, 0x0020, "LO", "PID12345");
        Explicit study = record("STUDY");
        study.Ui(0x0020, 0x000D, Uid(102));
        Explicit series = record("SERIES");
        series.Ui(0x0020, 0x000E, Uid(103));
        Explicit dir;
        dir.Ex(0x0004, 0x1200, "UL", ByteBuilder().Le32(0).Text()).Ex(0x0004, 0x1202, "UL", ByteBuilder().Le32(0).Text());
        dir.Ex(0x0004, 0x1212, "US", ByteBuilder().Le16(0).Text());
        dir.Seq(0x0004, 0x1220, {patient, study, series, image("IMGA", kCtClass, Uid(101), kExplicitLittle),
                                 image("IMGB", kMrClass, Uid(112), kImplicitLittle)});
        dir.Ui(0x0088, 0x0140, Uid(120));
        testsupport::WriteFile(dir_.path() / "in" / "DICOMDIR", Part10(kDirectoryClass, Uid(120), kExplicitLittle, dir));
    }

    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    std::atomic<int> cancel_{0};
    BatchReporter reporter_;
    CAnonymizer engine_{&reporter_, &cancel_};
};

TEST_F(UidLinks, EveryOriginalInstanceUidHasOneReplacementInEveryFileOfTheRun) {
    WriteInputs();
    // The shipped rules, but (0004,1511) named by a rule that does nothing and (0020,0052) by an
    // Insert(Keep Old): neither lets an original instance UID through.
    store_->WriteInt("FIELD_23", "Action", 99);
    store_->WriteInt("FIELD_24", "Action", 3);
    engine_.SetInteractive(0);
    ASSERT_EQ(engine_.Run(), "Anonymized:3, Succeeded:3 with 0 warning(s)\r\n")
        << testsupport::ReadFile(engine_.RunLogPath());

    std::map<std::string, std::set<std::string>> replacements;  // original -> what it became
    size_t kept = 0;
    for (const char* name : {"IMGA", "IMGB", "DICOMDIR"}) {
        SCOPED_TRACE(name);
        const std::map<std::string, std::string> before = DumpValues(dir_.path() / "in" / name);
        const std::map<std::string, std::string> after = DumpValues(dir_.path() / "out" / name);
        for (const auto& [path, value] : before) {
            const std::vector<std::string> originals = Components(value);
            const bool uids = std::all_of(originals.begin(), originals.end(), [](const std::string& c) {
                return c.find('.') != std::string::npos && c.find_first_not_of("0123456789.") == std::string::npos;
            });
            if (!uids) continue;
            SCOPED_TRACE(path);
            ASSERT_EQ(after.count(path), 1u);
            const std::vector<std::string> written = Components(after.at(path));
            ASSERT_EQ(written.size(), originals.size()) << after.at(path);
            for (size_t i = 0; i < originals.size(); ++i) {
                if (originals[i].rfind(kOurRoot, 0) == 0) {
                    replacements[originals[i]].insert(written[i]);
                } else {
                    EXPECT_EQ(written[i], originals[i]);  // class, transfer syntax, implementation
                    ++kept;
                }
            }
        }
    }
    // dcmdump found every original, the ones inside the UN sequence too.
    std::set<std::string> expected;
    for (int n : {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 120}) expected.insert(Uid(n));
    std::set<std::string> found;
    for (const auto& entry : replacements) found.insert(entry.first);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(kept, 18u);  // 9 in the meta groups, 2 SOP classes, 3 referenced classes, 4 in records

    std::set<std::string> distinct;
    for (const auto& [original, got] : replacements) {
        SCOPED_TRACE(original);
        ASSERT_EQ(got.size(), 1u) << *got.begin() << " and " << *got.rbegin();
        EXPECT_EQ(got.begin()->rfind(kOurRoot, 0), std::string::npos) << *got.begin();
        EXPECT_LE(got.begin()->size(), 64u);
        distinct.insert(*got.begin());
    }
    EXPECT_EQ(distinct.size(), replacements.size());

    // Byte by byte, no original is left in any file written.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "out")) {
        if (!e.is_regular_file()) continue;
        const std::string bytes = testsupport::ReadFile(e.path());
        EXPECT_EQ(bytes.find(kOurRoot), std::string::npos) << e.path();
    }
}

}  // namespace
