// Folder runs over files made here byte by byte, with XML beside them: every form a recorded
// identity takes (character sets with code extensions, UTF-8 under other declarations, case,
// compatibility forms, empty trailing components, groups, names among words) leaves no XML; the
// identities of a file that failed are looked for in every XML of the run; original UIDs inside
// text values (URLs, comments) of the DICOM output take the replacement of their UI elements,
// and the file's names leave its kept texts, read back with dcmdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "core/CIniStore.h"
#include "core/DcmTextCoding.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/identity/RecordedIdentity.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::ByteBuilder;

namespace {

const std::string kClass = "1.2.840.10008.5.1.4.1.1.7";
const std::string kRoot = "1.2.826.0.1.3680043.9.7433.5.";

// An explicit VR little endian element, padded to even length as its VR wants.
std::string El(uint16_t g, uint16_t e, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
    return ByteBuilder().Ex(g, e, vr, value).Text();
}

// A file of one patient: character set, instance, name, ID, study; more elements after the
// study's (tag order is the caller's). The meta group names the same instance when asked.
std::string Image(const std::string& charset, const std::string& instance, const std::string& name,
                  const std::string& id, const std::string& study, const std::string& more = {},
                  bool metaNamesInstance = false) {
    std::string data = El(0x0008, 0x0005, "CS", charset) + El(0x0008, 0x0016, "UI", kClass) +
                       El(0x0008, 0x0018, "UI", instance) + El(0x0010, 0x0010, "PN", name) +
                       El(0x0010, 0x0020, "LO", id) + El(0x0020, 0x000D, "UI", study) + more;
    return metaNamesInstance ? crafted::Part10(crafted::kExplicitLittle, data, instance)
                             : crafted::Part10(crafted::kExplicitLittle, data);
}

class IdentityRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDictionary(); }

    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        store_ = OpenShippedSettings(dir_.path(), ini_);
        store_->WriteInt("General", "AnonType", 1);
        store_->WriteInt("General", "AnonymizeXML", 1);
        engine_.SetInteractive(0);
    }
    void TearDown() override { CIniStore::Close(1); }

    std::string RunInto(const std::string& source, const std::string& destination) {
        store_->WriteString("General", "SourcePath", (dir_.path() / source).string());
        store_->WriteString("General", "DestinationPath", (dir_.path() / destination).string());
        return engine_.Run();
    }

    void Write(const std::string& relative, const std::string& bytes) {
        fs::create_directories((dir_.path() / relative).parent_path());
        testsupport::WriteFile(dir_.path() / relative, bytes);
    }

    // The XML files written below a folder, by their text.
    std::vector<std::pair<fs::path, std::string>> XmlOutputs(const std::string& folder) const {
        std::vector<std::pair<fs::path, std::string>> texts;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path() / folder)) {
            if (e.path().extension() == ".xml") texts.emplace_back(e.path(), testsupport::ReadFile(e.path()));
        }
        return texts;
    }

    std::string Log() const { return testsupport::ReadFile(engine_.RunLogPath()); }

    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    std::atomic<int> cancel_{0};
    BatchReporter reporter_;
    CAnonymizer engine_{&reporter_, &cancel_};
};

// Whether text holds word in any form the identities compare alike.
bool HoldsForm(const std::string& text, const std::string& word) {
    return NormaliseIdentityText(text).find(NormaliseIdentityText(word)) != std::string::npos;
}

TEST_F(IdentityRun, NoFormOfARecordedNameLeavesInTheXmlBeside) {
    const std::string yamadaHan = "\xE5\xB1\xB1\xE7\x94\xB0";                            // 山田
    const std::string taroHan = "\xE5\xA4\xAA\xE9\x83\x8E";                              // 太郎
    const std::string yamadaHalf = "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E";  // ﾔﾏﾀﾞ
    const std::string taroHalf = "\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3";                // ﾀﾛｳ
    const std::string yamadaFull = "\xE3\x83\xA4\xE3\x83\x9E\xE3\x83\x80";              // ヤマダ
    const std::string papadopoulos =
        "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82";  // Παπαδόπουλος
    const std::string ivanov = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2";                    // Иванов
    const std::string mueller = "M\xC3\xBCller";                                                        // Müller
    struct Case {
        const char* what;
        std::string charset;
        std::string name;                // as the data set holds it
        std::string xml;                 // the report beside it (UTF-8)
        std::vector<std::string> words;  // what must not be left in any form
    } cases[] = {
        {"ESC - F", "ISO 2022 IR 6\\ISO 2022 IR 126", "\x1B-F\xD0\xC1\xD0\xC1\xC4\xBC\xD0\xCF\xD5\xCB\xCF\xD3^Nikos",
         "<r><p>" + papadopoulos + " Nikos was seen.</p><n>" + papadopoulos + "^Nikos</n></r>", {papadopoulos, "Nikos"}},
        {"ESC - L", "ISO 2022 IR 6\\ISO 2022 IR 144", "\x1B-L\xB8\xD2\xD0\xDD\xDE\xD2^Pavel",
         "<r><p>Patient " + ivanov + ", Pavel</p></r>", {ivanov, "Pavel"}},
        {"ESC $ ) A", "\\ISO 2022 IR 58", "Yamada^Taro=\x1B$)A\xC9\xBD\xCC\xEF^\x1B$)A\xCC\xAB\xC0\xC9",
         "<r><g>" + yamadaHan + "^" + taroHan + "</g><f>" + yamadaHan + "</f><t>" + yamadaHan +
             "\xE3\x81\x95\xE3\x82\x93</t></r>",
         {yamadaHan, taroHan, "Yamada", "Taro"}},
        {"UTF-8 under no set", "", mueller + "^Hans", "<r><p>Dr. Hans " + mueller + "</p></r>", {mueller, "Hans"}},
        {"UTF-8 under ISO_IR 100", "ISO_IR 100", mueller + "^Hans", "<r><n>M\xC3\x9CLLER^HANS</n></r>", {mueller, "Hans"}},
        {"UTF-8 under the term UTF-8", "UTF-8", mueller + "^Hans", "<r><n>" + mueller + "</n></r>", {mueller, "Hans"}},
        {"an unknown term", "ISO_IR 999", mueller + "^Hans", "<r><n>Hans " + mueller + "</n></r>", {mueller, "Hans"}},
        {"final sigma, upper case", "ISO_IR 192", "\xCE\xA0\xCE\x91\xCE\xA0\xCE\x91\xCE\x94\xCE\x8C\xCE\xA0\xCE\x9F\xCE\xA5"
                                                  "\xCE\x9B\xCE\x9F\xCE\xA3^Eleni",
         "<r><n>" + papadopoulos + "</n></r>", {papadopoulos, "Eleni"}},
        {"dotless i", "ISO_IR 192", "YILMAZO\xC4\x9ELU^Ay\xC5\x9E" "E",
         "<r><n>Y\xC4\xB1lmazo\xC4\x9Flu</n></r>", {"Y\xC4\xB1lmazo\xC4\x9Flu"}},
        {"trailing empty components", "", "Doe^Rhea^^^", "<r><n>Doe^Rhea</n><p>Rhea Doe came</p><f>DOE</f></r>",
         {"Doe", "Rhea"}},
        {"kana widths and groups", "ISO_IR 192", "YAMADA^TARO=" + yamadaHan + "^" + taroHan + "=" + yamadaHalf + "^" + taroHalf,
         "<r><n>" + yamadaHalf + "^" + taroHalf + "=" + yamadaHan + "^" + taroHan + "</n><k>" + yamadaFull + "</k></r>",
         {yamadaHan, taroHan, yamadaHalf, taroHalf}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = "src/f" + std::to_string(n);
        Write(folder + "/IMG", Image(c.charset, kRoot + std::to_string(100 + n), c.name, "PX" + std::to_string(700 + n),
                                     kRoot + std::to_string(200 + n)));
        Write(folder + "/report.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.xml + "\n");
        ++n;
    }
    const std::string summary = RunInto("src", "dst");
    // Two warnings: the unknown terms, named in the log.
    EXPECT_EQ(summary, "Anonymized:" + std::to_string(2 * n) + ", Succeeded:" + std::to_string(2 * n) +
                           " with 2 warning(s)\r\n")
        << Log();
    EXPECT_NE(Log().find("term \"ISO_IR 999\" is unknown"), std::string::npos) << Log();
    EXPECT_EQ(engine_.IdentityWarnings(), 0);
    const auto outputs = XmlOutputs("dst");
    ASSERT_EQ(outputs.size(), static_cast<size_t>(n));
    for (const auto& [path, text] : outputs) {
        // The report of folder i went to folder SE<i+1> (the folders are renamed in their order).
        for (const Case& c : cases) {
            for (const std::string& word : c.words) EXPECT_FALSE(HoldsForm(text, word)) << c.what << ": " << word << "\n" << text;
        }
        EXPECT_NE(text.find("Patient"), std::string::npos) << path << "\n" << text;
    }
}

TEST_F(IdentityRun, AnXmlInAnotherFolderIsMatchedAgainstAFileThatFailed) {
    // The file is cut short inside the comment after the patient's name and ID.
    const std::string whole = Image("ISO_IR 100", kRoot + "301", "Doe^Rhea", "RD7788", kRoot + "302",
                                    El(0x0020, 0x4000, "LT", std::string(200, 'x')));
    Write("src/a/IMG", whole.substr(0, whole.size() - 100));
    Write("src/b/report.xml", "<?xml version=\"1.0\"?>\n<r><p>Report for Rhea DOE (RD7788).</p><n>Doe^Rhea^^^</n></r>\n");
    const std::string summary = RunInto("src", "dst");
    EXPECT_EQ(summary, "Anonymized:2, Succeeded:1 with 0 warning(s)\r\n") << Log();
    const auto outputs = XmlOutputs("dst");
    ASSERT_EQ(outputs.size(), 1u) << Log();
    for (const char* word : {"Doe", "Rhea", "RD7788"}) EXPECT_FALSE(HoldsForm(outputs[0].second, word)) << outputs[0].second;
    // What the failed file could not give is not made up: its study is no more than it was.
    EXPECT_NE(Log().find("Failed to anonymize DICOM File - read."), std::string::npos);
}

// The values dcmdump shows for each tag of the top level ("gggg,eeee").
std::map<std::string, std::string> TopLevelValues(const fs::path& file) {
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-q", "+L", "+uc", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file << r.err;
    std::map<std::string, std::string> values;
    const std::regex line(R"(^\(([0-9a-f]{4}),([0-9a-f]{4})\) \w\w \[(.*)\].*$)");
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) values[m[1].str() + "," + m[2].str()] = m[3].str();
    }
    return values;
}

TEST_F(IdentityRun, OriginalUidsInTextValuesTakeTheReplacementOfTheirElements) {
    const std::string study = kRoot + "401";
    const std::string series = kRoot + "402";
    const std::string more = El(0x0020, 0x000E, "UI", series) + El(0x0020, 0x4000, "LT", "Prior of Rhea DOE: " + study + ". Series " + series) +
                             El(0x0040, 0xE001, "ST", study + "^^^ISO") +
                             El(0x0040, 0xE010, "UR", "http://pacs/wado?requestType=WADO&studyUID=" + study + "&seriesUID=" + series);
    // Retrieve URL (0008,1190) stands before the study's UID in the data set.
    const std::string data = El(0x0008, 0x0005, "CS", "") + El(0x0008, 0x0016, "UI", kClass) +
                             El(0x0008, 0x0018, "UI", kRoot + "400") +
                             El(0x0008, 0x1190, "UR", "http://pacs/rs/studies/" + study + "?x=1") +
                             El(0x0010, 0x0010, "PN", "Doe^Rhea") + El(0x0010, 0x0020, "LO", "RD7788") +
                             El(0x0020, 0x000D, "UI", study) + more;
    for (const char* rules : {"shipped", "BasicProfile.ini"}) {
        SCOPED_TRACE(rules);
        const std::string tree = std::string("src_") + (rules[0] == 's' ? "s" : "b");
        if (rules[0] == 'B') {
            CIniStore::Close(1);
            fs::remove(ini_);
            fs::copy_file(testsupport::SourceDir() / "data" / "BasicProfile.ini", ini_);
            CIniStore::Open(0, ini_);
            store_ = CIniStore::GetInstance();
            store_->SetPath(ini_);
            store_->SetShowErrors(0);
            store_->WriteString("General", "LogFileDict", (dir_.path() / "logs").string());
            store_->WriteInt("General", "AnonType", 1);
            store_->WriteInt("General", "AnonymizeXML", 1);
        }
        Write(tree + "/IMG", crafted::Part10(crafted::kExplicitLittle, data));
        Write(tree + "/links.xml", "<?xml version=\"1.0\"?>\n<r><a href=\"http://pacs/wado?studyUID=" + study +
                                       "\"/><s>" + series + "</s></r>\n");
        const std::string out = "dst_" + tree.substr(4);
        EXPECT_NE(RunInto(tree, out).find("Succeeded:2 "), std::string::npos) << Log();
        fs::path image;
        for (const auto& e : fs::directory_iterator(dir_.path() / out)) {
            if (e.path().extension() != ".xml") image = e.path();
        }
        const auto values = TopLevelValues(image);
        ASSERT_TRUE(values.count("0020,000d")) << image;
        const std::string newStudy = values.at("0020,000d");
        EXPECT_NE(newStudy, study);
        for (const auto& [tag, value] : values) {
            // Names and IDs recorded from the file's own elements go from its kept texts too.
            for (const char* word : {"Doe", "Rhea", "RD7788"}) EXPECT_FALSE(HoldsForm(value, word)) << tag << " " << value;
            EXPECT_EQ(value.find(study), std::string::npos) << tag << " " << value;
            EXPECT_EQ(value.find(series), std::string::npos) << tag << " " << value;
        }
        // Where a text value stays, the UID in it is the one its element got.
        for (const char* tag : {"0008,1190", "0020,4000", "0040,e001", "0040,e010"}) {
            if (values.count(tag) != 0) {
                EXPECT_NE(values.at(tag).find(newStudy), std::string::npos) << tag << " " << values.at(tag);
            }
        }
        if (rules[0] == 's') {
            EXPECT_EQ(values.count("0008,1190"), 1u);
            EXPECT_EQ(values.at("0040,e010"),
                      "http://pacs/wado?requestType=WADO&studyUID=" + newStudy + "&seriesUID=" + values.at("0020,000e"));
        }
        const auto xml = XmlOutputs(out);
        ASSERT_EQ(xml.size(), 1u);
        EXPECT_NE(xml[0].second.find("studyUID=" + newStudy + "\""), std::string::npos) << xml[0].second;
        EXPECT_EQ(xml[0].second.find(series), std::string::npos) << xml[0].second;
    }
}

// A DICOM document in XML (the native model) of one patient.
std::string NativeDocument(const std::string& family, const std::string& given, const std::string& id,
                           const std::string& instance) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel xml:space=\"preserve\">\n"
           "<DicomAttribute tag=\"00080005\" vr=\"CS\" keyword=\"SpecificCharacterSet\"><Value number=\"1\">ISO_IR "
           "192</Value></DicomAttribute>\n"
           "<DicomAttribute tag=\"00080018\" vr=\"UI\" keyword=\"SOPInstanceUID\"><Value number=\"1\">" +
           instance +
           "</Value></DicomAttribute>\n"
           "<DicomAttribute tag=\"00100010\" vr=\"PN\" keyword=\"PatientName\"><PersonName number=\"1\"><Alphabetic>"
           "<FamilyName>" +
           family + "</FamilyName><GivenName>" + given +
           "</GivenName></Alphabetic></PersonName></DicomAttribute>\n"
           "<DicomAttribute tag=\"00100020\" vr=\"LO\" keyword=\"PatientID\"><Value number=\"1\">" +
           id + "</Value></DicomAttribute>\n</NativeDicomModel>\n";
}

// Every written file of a folder, DICOM and XML, by its bytes.
std::vector<std::pair<fs::path, std::string>> AllOutputs(const fs::path& folder) {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files.emplace_back(e.path(), testsupport::ReadFile(e.path()));
    }
    return files;
}

TEST_F(IdentityRun, KeptTextsAreMatchedAgainstTheIdentitiesOfTheWholeRun) {
    const std::string somsak = "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\xA8\xE0\xB8\xB1\xE0\xB8\x81\xE0\xB8\x94\xE0\xB8\xB4\xE0\xB9\x8C";
    const std::string jaidee = "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5";
    const std::string patientThai = "\xE0\xB8\x9C\xE0\xB8\xB9\xE0\xB9\x89\xE0\xB8\x9B\xE0\xB9\x88\xE0\xB8\xA7\xE0\xB8\xA2";
    const std::string cameThai = "\xE0\xB8\xA1\xE0\xB8\xB2\xE0\xB8\x95\xE0\xB8\xA3\xE0\xB8\xA7\xE0\xB8\x88";
    // The first file names patients whose files come later in the walk, and one whose only
    // record is a DICOM document in XML; later files name themselves in their own ways.
    Write("src/a/IMG", Image("ISO_IR 100", kRoot + "501", "Roe^Ann", "RA1001", kRoot + "502",
                             El(0x0020, 0x4000, "LT", "Seen with Mara Zqxberg (ZQ5521) and Ezrel Qvistrand.")));
    Write("src/b/IMG", Image("ISO_IR 100", kRoot + "511", "Zqxberg^Mara", "ZQ5521", kRoot + "512"));
    Write("src/c/IMG", Image("ISO_IR 192", kRoot + "521", somsak + "^" + jaidee, "TH77", kRoot + "522",
                             El(0x0020, 0x4000, "LT", patientThai + somsak + cameThai)));
    Write("src/d/IMG", Image("ISO_IR 100", kRoot + "531", "van Zqxhoven^Lotte", "VZ9", kRoot + "532",
                             El(0x0020, 0x4000, "LT", "Mrs Zqxhoven reports no pain; seen by Mrs Zqx\xAD" "berg's nurse.")));
    Write("src/e/doc.xml", NativeDocument("Qvistrand", "Ezrel", "QE3", kRoot + "541"));
    const std::string summary = RunInto("src", "dst");
    EXPECT_EQ(summary, "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n") << Log();
    EXPECT_EQ(engine_.IdentityWarnings(), 0) << Log();
    const auto outputs = AllOutputs(dir_.path() / "dst");
    ASSERT_EQ(outputs.size(), 5u);
    for (const auto& [path, bytes] : outputs) {
        for (const std::string& word : {std::string("Zqxberg"), std::string("ZQ5521"), std::string("Qvistrand"),
                                        std::string("Ezrel"), somsak, std::string("Zqxhoven"), std::string("Lotte")}) {
            EXPECT_FALSE(HoldsForm(bytes, word)) << path << ": " << word;
        }
    }
    // The run log says nothing of the first pass but what it found for the second.
    EXPECT_EQ(Log().find("Read identities"), std::string::npos);
}

TEST_F(IdentityRun, OneIdentityInEveryCodingGetsOnePseudonym) {
    const std::string parkSeojunUtf8 = "\xEB\xB0\x95^\xEC\x84\x9C\xEC\xA4\x80";  // 박^서준
    const std::string parkSeojunJamo = "\xE1\x84\x87\xE1\x85\xA1\xE1\x86\xA8\xE1\x84\x89\xE1\x85\xA5\xE1\x84\x8C"
                                       "\xE1\x85\xAE\xE1\x86\xAB";  // 박서준 in conjoining jamo
    // 박^서준 under ISO 2022 IR 149 with its Study Description "박서준님 검사"; the same patient under
    // ISO_IR 192, the name in its Study Description in jamo; Zqxmüller in Latin-1, in UTF-8 and in
    // a DICOM document in XML.
    Write("src/k1/IMG", Image("\\ISO 2022 IR 149", kRoot + "601", "\x1B$)C\xB9\xDA^\x1B$)C\xBC\xAD\xC1\xD8", "KR77",
                              kRoot + "602", El(0x0008, 0x1030, "LO", "\x1B$)C\xB9\xDA\xBC\xAD\xC1\xD8\xB4\xD4 \xB0\xCB\xBB\xE7")));
    Write("src/k2/IMG", Image("ISO_IR 192", kRoot + "611", parkSeojunUtf8, "KR77", kRoot + "612",
                              El(0x0008, 0x1030, "LO", "\xED\x99\x98\xEC\x9E\x90 " + parkSeojunJamo)));
    Write("src/m1/IMG", Image("ISO_IR 100", kRoot + "621", "Zqxm\xFCller^Hans", "ZM1", kRoot + "622"));
    Write("src/m2/IMG", Image("ISO_IR 192", kRoot + "631", "Zqxm\xC3\xBCller^Hans", "ZM1", kRoot + "632"));
    Write("src/m3/doc.xml", NativeDocument("Zqxm\xC3\xBCller", "Hans", "ZM1", kRoot + "641"));
    const std::string summary = RunInto("src", "dst");
    EXPECT_EQ(summary, "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n") << Log();
    EXPECT_EQ(engine_.IdentityWarnings(), 0) << Log();
    std::map<std::string, std::string> nameOfId;  // the pseudonyms by the pseudonym of the ID
    size_t images = 0;
    for (const auto& [path, bytes] : AllOutputs(dir_.path() / "dst")) {
        for (const std::string& form : {std::string("\xB9\xDA"), std::string("\xBC\xAD\xC1\xD8"), std::string("\xEB\xB0\x95"),
                                        std::string("\xEC\x84\x9C\xEC\xA4\x80"), parkSeojunJamo, std::string("Zqxm"),
                                        std::string("KR77"), std::string("ZM1")}) {
            EXPECT_EQ(bytes.find(form), std::string::npos) << path;
        }
        if (path.extension() == ".xml") {
            // The document's patient is the second patient of the run, as her DICOM files say.
            EXPECT_NE(bytes.find("<FamilyName>Patient2</FamilyName>"), std::string::npos) << bytes;
            EXPECT_NE(bytes.find("<Value number=\"1\">ID2</Value>"), std::string::npos) << bytes;
            continue;
        }
        ++images;
        const auto values = TopLevelValues(path);
        const std::string id = values.count("0010,0020") ? values.at("0010,0020") : "";
        const std::string name = values.count("0010,0010") ? values.at("0010,0010") : "";
        if (nameOfId.count(id) != 0) {
            EXPECT_EQ(nameOfId[id], name) << path;
        }
        nameOfId[id] = name;
    }
    EXPECT_EQ(images, 4u);
    // Two patients, two pseudonyms each for their names and IDs.
    EXPECT_EQ(nameOfId, (std::map<std::string, std::string>{{"ID1", "Patient1"}, {"ID2", "Patient2"}}));
}

// A UID a rule generates anew is generated once: the UID the first pass recorded is the one the
// element is written with, so a text naming the original takes the same UID.
// A generated UID stands in the written element and wherever its original is quoted in a kept
// text, in its own file and in another; with new UIDs for both the meta group's and the data
// set's SOP Instance UID, the one the file is written with (the meta group takes the data set's).
TEST_F(IdentityRun, AGeneratedUidIsTheSameInItsElementAndInTheTexts) {
    // Sets a rule's action, adding the rule when the tag has none.
    const auto setAction = [&](const std::string& tag, int32_t action) {
        int32_t count = 0;
        store_->ReadInt("General", "FieldCount", &count);
        for (int32_t i = 0; i < count; ++i) {
            std::string have;
            store_->ReadString("FIELD_" + std::to_string(i), "Tag", &have, 0);
            if (have != tag) continue;
            store_->WriteInt("FIELD_" + std::to_string(i), "Action", action);
            return;
        }
        const std::string section = "FIELD_" + std::to_string(count);
        store_->WriteString(section, "Tag", tag);
        store_->WriteString(section, "VR", "");
        store_->WriteInt(section, "Action", action);
        store_->WriteString(section, "InitValue", "");
        store_->WriteInt("General", "FieldCount", count + 1);
    };
    struct Case {
        std::vector<std::string> generated;  // tags whose rule becomes Generate UID
        const char* quoted;                  // the element of the first file quoted in texts
    };
    const Case cases[] = {
        {{"0020000D"}, "0020,000d"},
        {{"00020003", "00080018"}, "0008,0018"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        for (const std::string& tag : c.generated) setAction(tag, 5);
        const std::string instance = kRoot + "70" + std::to_string(run);
        const std::string study = kRoot + "71" + std::to_string(run);
        const std::string quoted = std::string(c.quoted) == "0008,0018" ? instance : study;
        const std::string src = "src" + std::to_string(run);
        const std::string dst = "dst" + std::to_string(run);
        Write(src + "/a/IMG", Image("", instance, "Roe^Ann", "RA1", study,
                                    El(0x0020, 0x4000, "LT", "Prior " + quoted + " reviewed."), true));
        Write(src + "/b/IMG", Image("", kRoot + "72" + std::to_string(run), "Roe^Ann", "RA1", study,
                                    El(0x0020, 0x4000, "LT", "See " + quoted + "."), true));
        ++run;
        EXPECT_EQ(RunInto(src, dst), "Anonymized:2, Succeeded:2 with 0 warning(s)\r\n") << Log();
        // The two outputs, told apart by their texts.
        std::map<std::string, std::string> first, second;
        for (const auto& [path, bytes] : AllOutputs(dir_.path() / dst)) {
            auto values = TopLevelValues(path);
            (values["0020,4000"].rfind("Prior", 0) == 0 ? first : second) = std::move(values);
        }
        ASSERT_EQ(first.count(c.quoted), 1u);
        const std::string written = first.at(c.quoted);
        EXPECT_NE(written, quoted) << Log();
        EXPECT_EQ(first.at("0002,0003"), first.at("0008,0018"));
        EXPECT_EQ(first.at("0020,4000"), "Prior " + written + " reviewed.");
        EXPECT_EQ(second.at("0020,4000"), "See " + written + ".") << Log();
    }
}

// The first pass skips long binary values, but a sequence coded as UN beyond that length (its
// items in implicit VR) is read whole: a name inside it is known before an earlier file is
// written.
TEST_F(IdentityRun, ANameInALongSequenceCodedAsUnknownIsLearntFirst) {
    const std::string content = ByteBuilder()
                                    .Im(0x0008, 0x1050, "Qzorn^Hilde ")
                                    .Im(0x0042, 0x0011, std::string(70000, '\0'))
                                    .Text();
    const std::string item = ByteBuilder().Item(static_cast<uint32_t>(content.size())).Raw(content).Text();
    Write("src/a/IMG", Image("", kRoot + "801", "Roe^Ann", "RA1", kRoot + "802",
                             El(0x0020, 0x4000, "LT", "Referred by Hilde Qzorn.")));
    Write("src/b/IMG", Image("", kRoot + "811", "Roe^Bo", "RB2", kRoot + "812",
                             ByteBuilder().Ex(0x0008, 0x1115, "UN", item).Text()));
    EXPECT_EQ(RunInto("src", "dst"), "Anonymized:2, Succeeded:2 with 0 warning(s)\r\n") << Log();
    const auto outputs = AllOutputs(dir_.path() / "dst");
    ASSERT_EQ(outputs.size(), 2u);
    for (const auto& [path, bytes] : outputs) {
        EXPECT_FALSE(HoldsForm(bytes, "Qzorn")) << path;
        EXPECT_FALSE(HoldsForm(bytes, "Hilde")) << path;
    }
}

// Every form of a name, a date and a UID a writer adds to or leaves out of it (see the unit
// table of RecordedIdentity_test.cpp), in kept DICOM texts and in XML beside them: each row in
// UTF-8 and in a legacy character set where the set can write name and text.
TEST_F(IdentityRun, WhatWritersAddOrLeaveOutLeavesNoFormInTextsOrXml) {
    const std::string uuidUid = "2.25.329800735698586629295641978511506172918";
    const std::string uuid = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
    struct Row {
        const char* what;
        std::string legacy;  // a character set that may write name and text
        std::string name;    // UTF-8
        std::string text;    // UTF-8, kept in Image Comments and written in the XML beside
        std::vector<std::string> gone;  // UTF-8
        std::string left;               // what the text keeps ("P" for a pseudonym), UTF-8
        std::string birthDate = {};
        std::string study = {};
    } rows[] = {
        {"Greek capitals without accents", "ISO_IR 126",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82^\xCE\x9D\xCE\xAF"
         "\xCE\xBA\xCE\xBF\xCF\x82",
         "\xCE\x9D\xCE\x99\xCE\x9A\xCE\x9F\xCE\xA3 \xCE\xA0\xCE\x91\xCE\xA0\xCE\x91\xCE\x94\xCE\x9F\xCE\xA0\xCE\x9F\xCE\xA5"
         "\xCE\x9B\xCE\x9F\xCE\xA3 was seen",
         {"\xCE\x9D\xCE\x99\xCE\x9A\xCE\x9F\xCE\xA3", "\xCE\xA0\xCE\x91\xCE\xA0\xCE\x91\xCE\x94\xCE\x9F\xCE\xA0\xCE\x9F\xCE\xA5"
                                                    "\xCE\x9B\xCE\x9F\xCE\xA3"},
         "P was seen"},
        {"Arabic harakat in the text", "ISO_IR 127", "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF^\xD8\xB9\xD9\x84\xD9\x8A",
         "\xD8\xB9\xD9\x8E\xD9\x84\xD9\x90\xD9\x8A \xD9\x85\xD9\x8F\xD8\xAD\xD9\x8E\xD9\x85\xD9\x8E\xD8\xAF",
         {"\xD8\xB9\xD9\x8E\xD9\x84\xD9\x90\xD9\x8A", "\xD9\x85\xD9\x8F\xD8\xAD\xD9\x8E\xD9\x85\xD9\x8E\xD8\xAF"}, "P"},
        {"Arabic tatweel in the text", "ISO_IR 127", "\xD9\x83\xD8\xB1\xD9\x8A\xD9\x85^\xD8\xB3\xD8\xA7\xD9\x85\xD9\x8A",
         "\xD9\x83\xD9\x80\xD8\xB1\xD9\x80\xD9\x8A\xD9\x80\xD9\x85", {"\xD9\x83\xD9\x80\xD8\xB1\xD9\x80\xD9\x8A\xD9\x80\xD9\x85"}, "P"},
        {"Arabic harakat in the name", "ISO_IR 127",
         "\xD8\xAD\xD9\x8E\xD8\xB3\xD9\x8E\xD9\x86^\xD8\xB2\xD9\x8A\xD9\x86\xD8\xA8", "\xD8\xAD\xD8\xB3\xD9\x86 ok",
         {"\xD8\xAD\xD8\xB3\xD9\x86"}, "P ok"},
        {"Hebrew niqqud in the text", "ISO_IR 138", "\xD7\x9B\xD7\x94\xD7\x9F^\xD7\x93\xD7\x95\xD7\x93",
         "\xD7\x93\xD6\xB8\xD7\x95\xD6\xB4\xD7\x93 \xD7\x9B\xD6\xB9\xD7\x94\xD6\xB5\xD7\x9F",
         {"\xD7\x93\xD6\xB8\xD7\x95\xD6\xB4\xD7\x93", "\xD7\x9B\xD6\xB9\xD7\x94\xD6\xB5\xD7\x9F"}, "P"},
        {"Hebrew niqqud in the name", "ISO_IR 138",
         "\xD7\x9C\xD6\xB5\xD7\x95\xD6\xB4\xD7\x99^\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\x9C\xD7\x95\xD7\x99 ok",
         {"\xD7\x9C\xD7\x95\xD7\x99"}, "P ok"},
        {"Cyrillic without the diaeresis", "ISO_IR 144",
         "\xD0\xA4\xD1\x91\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80",
         "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80 \xD0\xA4\xD0\xB5\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB2",
         {"\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80", "\xD0\xA4\xD0\xB5\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB2"}, "P"},
        {"Latin without accents", "ISO_IR 100", "Zqxgarc\xC3\xAD" "a^Jos\xC3\xA9", "Jose Zqxgarcia",
         {"Jose", "Zqxgarcia"}, "P"},
        {"Latin accents in the text only", "ISO_IR 100", "Zqxlopez^Ines", "In\xC3\xA9s Zqxl\xC3\xB3pez",
         {"In\xC3\xA9s", "Zqxl\xC3\xB3pez"}, "P"},
        {"German umlauts left out and written ue", "ISO_IR 100", "Zqxm\xC3\xBCller^J\xC3\xBCrgen",
         "Jurgen Zqxmuller, Juergen Zqxmueller", {"Jurgen", "Zqxmuller", "Juergen", "Zqxmueller"}, "P,  P"},
        {"an apostrophe left out, the name after it alone", "ISO_IR 100", "O'Zqxneil^Sean", "OZqxneil; Mr Zqxneil",
         {"OZqxneil", "Zqxneil"}, "P; Mr P"},
        {"a double name written together", "ISO_IR 100", "Zqxsmith-Zqxjones^Ann", "Mrs ZqxsmithZqxjones",
         {"ZqxsmithZqxjones"}, "Mrs P"},
        {"hyphenated at a line end", "ISO_IR 100", "Zqxhartmann^Eva", "seen by Zqxhart-\r\nmann today",
         {"Zqxhart", "mann today"}, "seen by P today"},
        {"a Cyrillic look-alike inside a Latin name", "ISO_IR 144", "Zqxcollins^Mara", "Mrs Zqxc\xD0\xBEllins",
         {"Zqxc\xD0\xBEllins"}, "Mrs P"},
        {"a Greek look-alike inside a Latin name", "ISO_IR 126", "Zqxnovak^Mara", "Mrs Zqxn\xCE\xBFvak",
         {"Zqxn\xCE\xBFvak"}, "Mrs P"},
        {"a precomposed letter and a mark below", "ISO_IR 100", "\xC4\x90\xE1\xBA\xB7ng^Thu", "\xC4\x90\xC4\x83\xCC\xA3ng",
         {"\xC4\x90\xC4\x83\xCC\xA3ng", "\xC4\x90\xC4\x83"}, "P"},
        {"dates in the forms people write", "ISO_IR 100", "Zqxdate^Ada",
         "born 1931-04-05 (05.04.1931, 5 April 1931, 04/05/1931)",
         {"1931-04-05", "05.04.1931", "5 April 1931", "04/05/1931"}, "born  (, , )", "19310405"},
        {"a leap day", "ISO_IR 100", "Zqxleap^Ada", "born 29.02.2024", {"29.02.2024"}, "born", "20240229"},
        {"a month's name in Cyrillic", "ISO_IR 144", "Zqxmonth^Ada",
         "5 \xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8F 1932", {"\xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8F 1932"}, "",
         "19320405"},
        {"a UID percent-encoded twice and as its UUID", "ISO_IR 100", "Zqxuid^Ada",
         "wado?study=2%252E25%252E329800735698586629295641978511506172918 urn:uuid:" + uuid,
         {uuid, "329800735698586629295641978511506172918"}, "urn:uuid:2.25.", "", uuidUid},
    };
    int files = 0;
    std::vector<std::string> lefts;  // what each file's text keeps, in its set
    std::vector<std::pair<std::string, std::vector<std::string>>> goneInCharset;  // row and set, encoded words
    for (size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        for (const std::string& charset : {std::string("ISO_IR 192"), row.legacy}) {
            std::string name, text;
            if (!DcmEncodeText(row.name, charset, name, true) || !DcmEncodeText(row.text, charset, text)) continue;
            std::string left;
            if (!DcmEncodeText(row.left, charset, left)) continue;
            lefts.push_back(left);
            std::vector<std::string> gone;
            for (const std::string& word : row.gone) {
                std::string encoded;
                if (DcmEncodeText(word, charset, encoded)) gone.push_back(encoded);
            }
            goneInCharset.emplace_back(std::string(row.what) + " in " + charset, gone);
            const std::string n = std::to_string(files);
            std::string data = El(0x0008, 0x0005, "CS", charset) + El(0x0008, 0x0016, "UI", kClass) +
                               El(0x0008, 0x0018, "UI", kRoot + std::to_string(800 + files)) +
                               El(0x0010, 0x0010, "PN", name) + El(0x0010, 0x0020, "LO", "ZR" + n);
            if (!row.birthDate.empty()) data += El(0x0010, 0x0030, "DA", row.birthDate);
            data += El(0x0020, 0x000D, "UI", row.study.empty() ? kRoot + std::to_string(900 + files) : row.study);
            data += El(0x0020, 0x4000, "LT", text);
            const std::string folder = "src/r" + n;
            Write(folder + "/IMG", crafted::Part10(crafted::kExplicitLittle, data));
            if (charset == "ISO_IR 192") {
                Write(folder + "/report.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><p>" + row.text + "</p></r>\n");
            }
            ++files;
        }
    }
    // Each row once in UTF-8 and the XML beside it; in a legacy set where it writes them.
    const std::string summary = RunInto("src", "dst");
    const int written = files + static_cast<int>(std::size(rows));
    EXPECT_EQ(summary, "Anonymized:" + std::to_string(written) + ", Succeeded:" + std::to_string(written) +
                           " with 0 warning(s)\r\n")
        << Log();
    EXPECT_EQ(engine_.IdentityWarnings(), 0) << Log();
    const auto outputs = AllOutputs(dir_.path() / "dst");
    ASSERT_EQ(outputs.size(), static_cast<size_t>(written));
    // Each text kept what it must, pseudonyms read as "P".
    std::vector<std::string> pseudonymised;
    for (const auto& [path, bytes] : outputs) pseudonymised.push_back(std::regex_replace(bytes, std::regex("Patient[0-9]+"), "P"));
    for (size_t i = 0; i < lefts.size(); ++i) {
        SCOPED_TRACE(goneInCharset[i].first);
        EXPECT_TRUE(std::any_of(pseudonymised.begin(), pseudonymised.end(),
                                [&](const std::string& bytes) { return bytes.find(lefts[i]) != std::string::npos; }))
            << lefts[i];
    }
    for (const auto& [path, bytes] : outputs) {
        for (const auto& [where, words] : goneInCharset) {
            for (const std::string& word : words) {
                SCOPED_TRACE(where + ": " + word);
                EXPECT_EQ(bytes.find(word), std::string::npos) << path << "\n" << bytes;
            }
        }
    }
}

// A kept text under GB 2312 with code extensions ("\ISO 2022 IR 58") is written back with its
// escape sequences, as the Japanese and Korean sets are (it used to keep the name, with a warning
// that its character set could not write the replacement).
TEST_F(IdentityRun, AKeptTextInGb2312IsWrittenBackWithItsEscapes) {
    // 王^小东, its Study Description "王小东 检查".
    Write("src/c1/IMG", Image("\\ISO 2022 IR 58", kRoot + "701", "Wang^XiaoDong=\x1B$)A\xCD\xF5^\x1B$)A\xD0\xA1\xB6\xAB=",
                              "CN58", kRoot + "702",
                              El(0x0008, 0x1030, "LO", "\x1B$)A\xCD\xF5\xD0\xA1\xB6\xAB \xBC\xEC\xB2\xE9")));
    EXPECT_EQ(RunInto("src", "dst"), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n") << Log();
    EXPECT_EQ(engine_.IdentityWarnings(), 0) << Log();
    const auto outputs = AllOutputs(dir_.path() / "dst");
    ASSERT_EQ(outputs.size(), 1u);
    for (const auto& [path, bytes] : outputs) {
        for (const std::string& form : {std::string("\xCD\xF5"), std::string("\xD0\xA1\xB6\xAB"), std::string("CN58")}) {
            EXPECT_EQ(bytes.find(form), std::string::npos) << path;
        }
        // What stays of the description is still written in GB 2312, its set designated first.
        EXPECT_NE(bytes.find("\x1B$)APatient1 \xBC\xEC\xB2\xE9"), std::string::npos) << path;
    }
}

}  // namespace
