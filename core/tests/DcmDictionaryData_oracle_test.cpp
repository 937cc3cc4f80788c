// The shipped dictionary file against DCMTK's data dictionary: VR and VM of every entry, both
// ways, with the differences listed below tolerated. Also checks that the committed file is
// what the generator makes today.
#include "core/CDcmDictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDcmtkDictionary = "/usr/share/libdcmtk17/dicom.dic";

fs::path ShippedDictionary() { return testsupport::SourceDir() / "data" / "DCMDic.Txt"; }

// VR spellings that differ on purpose. Ours: the codec's pseudo-VRs and "NA" for items.
// DCMTK: its own lower-case pseudo-VRs.
const std::set<std::pair<std::string, std::string>> kSameVR{
    {"OX", "ox"},  // OB or OW
    {"OX", "px"},  // Pixel Data: DCMTK marks it apart, it is OB or OW all the same
    {"XS", "xs"},  // US or SS
    {"OW", "lt"},  // LUT data, US or SS or OW: we take the 16-bit word form with the long length
    {"UL", "up"},  // directory record offsets: DCMTK's pointer VR, a UL on the wire
    {"NA", "na"},  // items and delimiters have no VR
};


// Retired elements that the standard keeps without a name; DCMTK leaves them out.
const std::set<std::string> kOnlyInOurs{"00080202", "00180061", "00189445", "00280020", "04000315",
                                        "300A0782"};

// Retired repeating elements whose entries DCMTK has commented out.
const std::set<std::string> kRepeatingOnlyInOurs{"002804x0", "002804x1", "002804x2", "002804x3",
                                                 "1000xxx0", "1000xxx1", "1000xxx2", "1000xxx3",
                                                 "1000xxx4", "1000xxx5", "1010xxxx"};

struct DcmtkEntry {
    std::string vr, vm;
};

// Expands "gggg", "gggg-gggg" (even), "gggg-o-gggg" (odd) and "gggg-u-gggg" (all).
std::vector<uint32_t> ExpandRange(const std::string& text) {
    unsigned lo = 0, hi = 0;
    char mode[2] = {};
    if (std::sscanf(text.c_str(), "%4x-%1[ou]-%4x", &lo, mode, &hi) == 3) {
        std::vector<uint32_t> out;
        for (unsigned v = lo; v <= hi; ++v) {
            if (mode[0] == 'u' || (mode[0] == 'o') == ((v & 1u) != 0)) out.push_back(v);
        }
        return out;
    }
    if (std::sscanf(text.c_str(), "%4x-%4x", &lo, &hi) == 2) {
        std::vector<uint32_t> out;
        for (unsigned v = lo; v <= hi; v += 2) out.push_back(v);
        return out;
    }
    if (text.size() == 4 && std::sscanf(text.c_str(), "%4x", &lo) == 1) return {lo};
    ADD_FAILURE() << "unexpected range " << text;
    return {};
}

std::map<uint32_t, DcmtkEntry> ReadDcmtkDictionary() {
    std::map<uint32_t, DcmtkEntry> entries;
    std::istringstream in(testsupport::ReadFile(kDcmtkDictionary));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 5) continue;
        // Catch-all entries of private and illegal groups are DCMTK's own, not the standard's.
        if (f[4] == "PRIVATE" || f[4] == "ILLEGAL" || f[4] == "GENERIC") continue;
        const std::string& tag = f[0];
        size_t comma = tag.find(',');
        if (tag.front() != '(' || tag.back() != ')' || comma == std::string::npos) {
            ADD_FAILURE() << "unexpected tag " << tag;
            continue;
        }
        for (uint32_t g : ExpandRange(tag.substr(1, comma - 1))) {
            for (uint32_t e : ExpandRange(tag.substr(comma + 1, tag.size() - comma - 2))) {
                entries[(g << 16) | e] = {f[1], f[3]};
            }
        }
    }
    return entries;
}

std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(tag));
    return text;
}

class DictionaryDataOracle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDcmtkDictionary)) << "DCMTK's dictionary is missing; run tools/setup.sh";
        dcmtk_ = ReadDcmtkDictionary();
        ASSERT_GT(dcmtk_.size(), 4000u);
        ASSERT_EQ(dict_.Open(ShippedDictionary().string()), 1);
    }

    void ExpectSame(const std::string& where, const std::string& vr, const std::string& vm,
                    const DcmtkEntry& theirs) {
        if (vr != theirs.vr && kSameVR.count({vr, theirs.vr}) == 0) {
            ADD_FAILURE() << where << ": VR " << vr << ", DCMTK " << theirs.vr;
        }
        EXPECT_EQ(vm, theirs.vm) << where;
    }

    std::map<uint32_t, DcmtkEntry> dcmtk_;
    CDcmDictionary dict_;
};

TEST_F(DictionaryDataOracle, EveryDcmtkElementIsKnownWithTheSameVRAndVM) {
    for (const auto& [tag, theirs] : dcmtk_) {
        const std::string text = TagText(tag);
        std::string name, vr, vm, status;
        if (dict_.Lookup(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), name, vr, vm,
                         status) != 0) {
            // The generator takes what its pydicom source lacks from DCMTK's (later) edition, so
            // an element read in implicit VR never means one thing to DCMTK and another to us.
            ADD_FAILURE() << text << " is missing";
            continue;
        }
        ExpectSame(text, vr, vm, theirs);
    }
}

TEST_F(DictionaryDataOracle, EveryEntryOfOursIsInDcmtkWithTheSameVRAndVM) {
    std::vector<std::string> lines;
    ASSERT_EQ(dict_.ListTextElements(lines), 1);
    ASSERT_GT(lines.size(), 4000u);
    size_t wildcards = 0;
    for (const std::string& line : lines) {
        const std::string key = line.substr(0, 8);
        std::string name, vr, vm, status;
        ASSERT_EQ(dict_.LookupByTagText(key, name, vr, vm, status), 0) << key;
        if (key.find('x') == std::string::npos) {
            auto it = dcmtk_.find(static_cast<uint32_t>(std::stoul(key, nullptr, 16)));
            if (it == dcmtk_.end()) {
                EXPECT_TRUE(kOnlyInOurs.count(key)) << key << " (" << name << ") is not in DCMTK";
            } else {
                ExpectSame(key, vr, vm, it->second);
            }
            continue;
        }
        // A repeating entry: compare the first tag it stands for that no exact entry takes.
        ++wildcards;
        bool compared = false;
        for (char digit : std::string("02468ACE")) {
            std::string concrete = key;
            for (char& c : concrete) {
                if (c == 'x') c = digit;
            }
            std::string n, v, m, s;
            if (dict_.LookupByTagText(concrete, n, v, m, s) != 0 || n != name) continue;
            auto it = dcmtk_.find(static_cast<uint32_t>(std::stoul(concrete, nullptr, 16)));
            if (it == dcmtk_.end()) {
                EXPECT_TRUE(kRepeatingOnlyInOurs.count(key)) << key << " (" << name << ") is not in DCMTK";
            } else {
                EXPECT_FALSE(kRepeatingOnlyInOurs.count(key)) << key << " is listed as missing";
                ExpectSame(key + " as " + concrete, vr, vm, it->second);
            }
            compared = true;
            break;
        }
        EXPECT_TRUE(compared) << key << " is hidden by exact entries";
    }
    EXPECT_GT(wildcards, 50u);
}

TEST(DictionaryDataGenerator, CommittedFileIsWhatTheGeneratorWrites) {
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    testsupport::TempDir dir;
    const fs::path out = dir / "DCMDic.Txt";
    auto run = testsupport::Run({"/usr/bin/python3", (testsupport::SourceDir() / "tools" / "gen_dictionary.py").string(),
                                 out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(testsupport::ReadFile(out) == testsupport::ReadFile(ShippedDictionary()))
        << "data/DCMDic.Txt is out of date: run tools/gen_dictionary.py";
}

}  // namespace
