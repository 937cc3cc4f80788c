// DICOM file windows and the characters of their values, driven as a user does: a Latin-1, a
// Japanese and a Korean file shown, edited by double click and keys, added to with the insert
// dialog, and saved; pydicom and dcmdump read every character back and every other element as
// it was. New UIDs under the shipped settings, a generation that fails, and the file meta group
// following the data set on save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CInsertDICOMElemDlg.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"
#include "analyser/app/tests/DicomWindowsFixture.h"

namespace fs = std::filesystem;
using appframe::testkit::OnNextModal;

namespace {

using dicomwin::DicomWindows;
using dicomwin::Fixture;
using dicomwin::Program;

class DicomCharacterSets : public DicomWindows {
protected:
    // Opens the value's edit box with a double click on its content cell; null when none opened.
    static QLineEdit* OpenEdit(sondrel::CElementTreeWnd* tree, const QModelIndex& row) {
        tree->scrollTo(row);
        const QRect rect = tree->visualRect(row.siblingAtColumn(2));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>(QStringLiteral("edit99"))) {
            if (e->isVisible()) return e;
        }
        return nullptr;
    }
    // Types the text key by key, each key carrying its character (as a keyboard or an input
    // method delivers characters that have no key of their own).
    static void Type(QWidget* widget, const QString& text) {
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Replaces the row's value by typing the text; returns the text the box opened with.
    static QString Replace(sondrel::CElementTreeWnd* tree, const QModelIndex& row, const QString& text) {
        QLineEdit* edit = OpenEdit(tree, row);
        if (edit == nullptr) return QStringLiteral("<no edit box>");
        const QString before = edit->text();
        edit->selectAll();
        Type(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        return before;
    }
    static QString Cell(sondrel::CElementTreeWnd* tree, const QModelIndex& row) {
        return tree->Model().data(row.siblingAtColumn(2)).toString();
    }
    void Save(sondrel::CDicomFrame* w) {
        ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSave));
        EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
    }
    std::vector<QString> BoxTexts() const {
        std::vector<QString> texts;
        for (const auto& r : boxes_.Records()) texts.push_back(r.text);
        return texts;
    }
    // pydicom's reading of the saved file against the original: "True []" when, with the given
    // keywords set to the values the saved file holds, the two data sets and meta groups are
    // equal (group lengths aside); then one line per keyword: its value in the saved file.
    static std::string PydicomCompare(const fs::path& original, const fs::path& saved, const std::string& keywords) {
        const testsupport::CommandResult r = testsupport::Run(
            {"/usr/bin/python3", "-c",
             "import sys, pydicom\n"
             "def strip(ds):\n"
             "    for e in list(ds):\n"
             "        if e.tag.element == 0: del ds[e.tag]\n"
             "        elif e.VR == 'SQ': [strip(item) for item in e.value]\n"
             "old = pydicom.dcmread(sys.argv[1])\nnew = pydicom.dcmread(sys.argv[2])\n"
             "strip(old)\nstrip(new)\nstrip(old.file_meta)\nstrip(new.file_meta)\n"
             "keys = [k for k in sys.argv[3].split(',') if k]\n"
             "for k in keys: setattr(old, k, new.get(k))\n"
             "same = old == new and old.file_meta == new.file_meta\n"
             "out = str(same) + ' ' + str([e.keyword or str(e.tag) for e in old if e != new.get(e.tag)]) + '\\n'\n"
             "for k in keys: out += k + '=' + str(new.get(k)) + '\\n'\n"
             "sys.stdout.buffer.write(out.encode('utf-8'))",
             original.string(), saved.string(), keywords});
        return r.out + r.err;
    }
};

// A file that declares ISO_IR 100, under the shipped AutoEncoding=False: the tree, the edit box
// and the report show its characters; typed and inserted text is saved in Latin-1; a character
// Latin-1 lacks is refused by name.
TEST_F(DicomCharacterSets, Latin1ValuesAreShownEditedAndSavedInTheirCharacterSet) {
    if (!testsupport::RequireTool("dcmdump") || !testsupport::RequireTool("/usr/bin/python3")) GTEST_SKIP();
    ASSERT_EQ(CIniStore::GetInstance()->WriteBool("General", "AutoEncoding", 0), 1);
    sondrel::CDicomFrame* w = Open("latin1.dcm");
    ASSERT_NE(w, nullptr);
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    const QModelIndex name = RowOfTag(tree, QStringLiteral("(0010, 0010)"));
    EXPECT_EQ(Cell(tree, name).trimmed(), QStringLiteral("M\u00fcller^Hans"));

    // The window's report is the batch report, "ü" and all.
    if (fs::exists(Program())) {
        const fs::path batch = dir_ / "batch";
        fs::create_directories(batch);
        const testsupport::CommandResult run =
            testsupport::Run({Program(), "-s", "-et", "-i", (dir_ / "latin1.dcm").string(), "-o", batch.string() + "/"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        appframe::ScriptedPaths paths;
        paths.Push(QString::fromStdString((dir_ / "report.txt").string()));
        ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomReport));
        const std::string report = testsupport::ReadFile(dir_ / "report.txt");
        EXPECT_EQ(report, testsupport::ReadFile(batch / "latin1.dcm.report.txt"));
        EXPECT_NE(report.find(std::string("M\0\xFC\0l\0l\0e\0r\0", 12)), std::string::npos);
    }

    // The box opens on the value without its padding; keys append to it.
    QLineEdit* edit = OpenEdit(tree, name);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("M\u00fcller^Hans"));
    edit->deselect();
    QTest::keyClick(edit, Qt::Key_End);
    Type(edit, QStringLiteral("^Peter"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(Replace(tree, RowOfTag(tree, QStringLiteral("(0008, 1030)")), QStringLiteral("Gr\u00f6\u00dfe^J\u00fcrgen")),
              QStringLiteral("Gr\u00f6\u00dfe der L\u00e4sion"));

    // A euro sign has no code in Latin-1: the edit is refused by name and the value stays.
    const QModelIndex comments = RowOfTag(tree, QStringLiteral("(0010, 4000)"));
    EXPECT_EQ(Replace(tree, comments, QStringLiteral("Preis 5 \u20ac")), QStringLiteral("\u00dcberweisung: Dr. Wei\u00df"));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(BoxTexts()[0].startsWith(QStringLiteral("(0010,4000) Patient Comments: "))) << BoxTexts()[0].toStdString();
    EXPECT_TRUE(BoxTexts()[0].contains(QStringLiteral("\"\u20ac\" (U+20AC)"))) << BoxTexts()[0].toStdString();
    EXPECT_TRUE(BoxTexts()[0].contains(QStringLiteral("ISO_IR 100"))) << BoxTexts()[0].toStdString();
    EXPECT_EQ(Cell(tree, RowOfTag(tree, QStringLiteral("(0010, 4000)"))).trimmed(),
              QStringLiteral("\u00dcberweisung: Dr. Wei\u00df"));
    boxes_.Clear();

    // An inserted text value goes in the same character set.
    tree->setCurrentIndex(RowOfTag(tree, QStringLiteral("(0010, 0020)")));
    OnNextModal<sondrel::CInsertDICOMElemDlg>([&](sondrel::CInsertDICOMElemDlg* d) {
        d->TagCombo()->lineEdit()->setText(QStringLiteral("00102180"));
        d->TagCombo()->hidePopup();
        d->VrCombo()->setEditText(QStringLiteral("SH"));
        d->ValueEdit()->setText(QStringLiteral("B\u00e4cker"));
        d->accept();
    });
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomInsert));
    EXPECT_TRUE(BoxTexts().empty());

    Save(w);
    const fs::path saved = dir_ / "latin1.dcm";
    EXPECT_EQ(PydicomCompare(Fixture("latin1.dcm"), saved, "PatientName,StudyDescription,Occupation"),
              "True []\n"
              "PatientName=M\u00fcller^Hans^Peter\n"
              "StudyDescription=Gr\u00f6\u00dfe^J\u00fcrgen\n"
              "Occupation=B\u00e4cker\n");
    const std::string dump = testsupport::Run({"dcmdump", "-Un", saved.string()}).out;
    EXPECT_NE(dump.find("(0010,0010) PN [M\xFCller^Hans^Peter]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0008,1030) LO [Gr\xF6\xDF" "e^J\xFCrgen]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0010,2180) SH [B\xE4" "cker]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0010,4000) LT [\xDC" "berweisung: Dr. Wei\xDF]"), std::string::npos) << dump;
}

// ISO 2022 files: Japanese (IR 87) and Korean (IR 149) names and texts are shown decoded, typed
// characters are written with their escape sequences, and a character none of the file's sets
// holds is refused by name.
TEST_F(DicomCharacterSets, Iso2022ValuesAreEditedAndSavedWithTheirEscapes) {
    if (!testsupport::RequireTool("dcmdump") || !testsupport::RequireTool("/usr/bin/python3")) GTEST_SKIP();
    struct Edit {
        const char* tag;
        QString before;
        QString typed;
    };
    struct Case {
        const char* file;
        std::vector<Edit> edits;
        QString foreign;  // a character none of the file's sets holds
        std::string keywords;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"japanese.dcm",
         {{"(0010, 0010)", QStringLiteral("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"),
           QStringLiteral("Suzuki^Ichiro=\u9234\u6728^\u4e00\u90ce=\u3059\u305a\u304d^\u3044\u3061\u308d\u3046")}},
         QStringLiteral("\ud64d"), "PatientName",
         "True []\nPatientName=Suzuki^Ichiro=\u9234\u6728^\u4e00\u90ce=\u3059\u305a\u304d^\u3044\u3061\u308d\u3046\n"},
        {"korean.dcm",
         {{"(0010, 0010)", QStringLiteral("Hong^Gildong=\ud64d^\uae38\ub3d9"), QStringLiteral("Kim^Minsu=\uae40^\ubbfc\uc218")},
          {"(0008, 1030)", QStringLiteral("\ud749\ubd80"), QStringLiteral("\ubcf5\ubd80 CT")}},
         QStringLiteral("\u0e01"), "PatientName,StudyDescription",
         "True []\nPatientName=Kim^Minsu=\uae40^\ubbfc\uc218\nStudyDescription=\ubcf5\ubd80 CT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sondrel::CDicomFrame* w = Open(c.file);
        ASSERT_NE(w, nullptr);
        sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
        boxes_.Clear();
        // The foreign character first: refused by name, nothing changed.
        const QModelIndex first = RowOfTag(tree, QString::fromLatin1(c.edits[0].tag));
        EXPECT_EQ(Replace(tree, first, QStringLiteral("A^") + c.foreign), c.edits[0].before);
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_TRUE(BoxTexts()[0].contains(QStringLiteral("\"") + c.foreign + QStringLiteral("\""))) << BoxTexts()[0].toStdString();
        EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
        boxes_.Clear();
        for (const Edit& e : c.edits) {
            EXPECT_EQ(Replace(tree, RowOfTag(tree, QString::fromLatin1(e.tag)), e.typed), e.before) << e.tag;
        }
        EXPECT_TRUE(BoxTexts().empty());
        // The tree shows what was typed.
        EXPECT_EQ(Cell(tree, RowOfTag(tree, QString::fromLatin1(c.edits[0].tag))).trimmed(), c.edits[0].typed);
        Save(w);
        const fs::path saved = dir_ / c.file;
        // pydicom decodes every edit; nothing else changed.
        EXPECT_EQ(PydicomCompare(Fixture(c.file), saved, c.keywords), c.expected);
        CloseAndWait(w);
    }

    // The Japanese name's bytes, as dcmdump shows them, read as ISO-2022-JP by iconv.
    const std::string dump = testsupport::Run({"dcmdump", "-q", "+P", "0010,0010", (dir_ / "japanese.dcm").string()}).out;
    const size_t open = dump.find('[');
    const size_t close = dump.rfind(']');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << dump;
    testsupport::WriteFile(dir_ / "name.jis", dump.substr(open + 1, close - open - 1));
    EXPECT_EQ(testsupport::Run({"iconv", "-f", "ISO-2022-JP", "-t", "UTF-8", (dir_ / "name.jis").string()}).out,
              "Suzuki^Ichiro=\u9234\u6728^\u4e00\u90ce=\u3059\u305a\u304d^\u3044\u3061\u308d\u3046");
}

// Characters outside the repertoire of the declared set are refused by name, the value and the
// file staying as they were: without (0008,0005) the repertoire is ASCII; ISO 2022 IR 87 holds
// JIS X 0208 as the standard has it, not the circled digits a vendor added to its table.
TEST_F(DicomCharacterSets, CharactersOutsideTheDeclaredRepertoireAreRefused) {
    struct Case {
        const char* file;
        QString typed;
        QString character;  // named in the box
        QString set;        // named in the box
    };
    const std::vector<Case> cases{
        {"image.dcm", QStringLiteral("Ren\u00e9e^Zo\u00eb"), QStringLiteral("\"\u00e9\" (U+00E9)"),
         QStringLiteral("the default character repertoire")},
        {"image.dcm", QStringLiteral("caf\u00e9"), QStringLiteral("\"\u00e9\" (U+00E9)"),
         QStringLiteral("the default character repertoire")},
        {"japanese.dcm", QStringLiteral("Yamada^\u5c71\u2460"), QStringLiteral("\"\u2460\" (U+2460)"),
         QStringLiteral("ISO 2022 IR 87")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        sondrel::CDicomFrame* w = Open(c.file);
        ASSERT_NE(w, nullptr);
        sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
        boxes_.Clear();
        const QModelIndex name = RowOfTag(tree, QStringLiteral("(0010, 0010)"));
        const QString before = Cell(tree, name).trimmed();
        EXPECT_EQ(Replace(tree, name, c.typed).trimmed(), before);
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_TRUE(BoxTexts()[0].startsWith(QStringLiteral("(0010,0010) Patient's Name: "))) << BoxTexts()[0].toStdString();
        EXPECT_TRUE(BoxTexts()[0].contains(c.character)) << BoxTexts()[0].toStdString();
        EXPECT_TRUE(BoxTexts()[0].contains(c.set)) << BoxTexts()[0].toStdString();
        EXPECT_EQ(Cell(tree, RowOfTag(tree, QStringLiteral("(0010, 0010)"))).trimmed(), before);
        EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
        CloseAndWait(w);
        EXPECT_EQ(testsupport::ReadFile(dir_ / c.file), testsupport::ReadFile(Fixture(c.file)));
    }
}

// GENERATE_UID under the shipped settings makes a UID under the shipped root without a word; a
// generation that fails refuses the edit; Save writes the meta group after the data set.
TEST_F(DicomCharacterSets, GeneratedUidsAndTheMetaGroupOnSave) {
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    CIniStore::Close(1);
    const fs::path shipped = dir_ / "shipped.Ini";
    fs::copy_file(testsupport::SourceDir() / "data" / "sondrel.Ini", shipped);
    CIniStore::Open(1, shipped.string(), {});
    sondrel::CDicomFrame* w = Open("latin1.dcm");
    ASSERT_NE(w, nullptr);
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();

    Replace(tree, RowOfTag(tree, QStringLiteral("(0008, 0018)")), QStringLiteral("GENERATE_UID"));
    Replace(tree, RowOfTag(tree, QStringLiteral("(0008, 0016)")), QStringLiteral("1.2.840.10008.5.1.4.1.1.7.4"));
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0].toStdString();
    const QString generated = Cell(tree, RowOfTag(tree, QStringLiteral("(0008, 0018)")));
    EXPECT_TRUE(generated.startsWith(QStringLiteral("2.25.3369215975."))) << generated.toStdString();
    Save(w);

    const std::string dump = testsupport::Run({"dcmdump", "-q", "-Un", (dir_ / "latin1.dcm").string()}).out;
    const auto value = [&dump](const std::string& tag) {
        const size_t at = dump.find(tag);
        if (at == std::string::npos) return std::string("<none>");
        const size_t open = dump.find('[', at);
        const size_t close = dump.find(']', open);
        return dump.substr(open + 1, close - open - 1);
    };
    const std::string instance = value("(0008,0018)");
    EXPECT_EQ(instance.rfind("2.25.3369215975.", 0), 0u) << dump;
    EXPECT_EQ(value("(0002,0003)"), instance) << dump;
    EXPECT_EQ(value("(0002,0002)"), "1.2.840.10008.5.1.4.1.1.7.4") << dump;
    EXPECT_EQ(value("(0008,0016)"), "1.2.840.10008.5.1.4.1.1.7.4") << dump;

    // A root too long for any UID: the edit is refused with a message and the value stays.
    boxes_.Clear();
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "UIDRoot", "1." + std::string(62, '9')), 1);
    const QModelIndex row = RowOfTag(tree, QStringLiteral("(0008, 0018)"));
    EXPECT_EQ(Replace(tree, row, QStringLiteral("GENERATE_UID")), QString::fromStdString(instance));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(BoxTexts()[0].contains(QStringLiteral("UID could not be generated"))) << BoxTexts()[0].toStdString();
    EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(Cell(tree, RowOfTag(tree, QStringLiteral("(0008, 0018)"))).toStdString(), instance);
}

}  // namespace
