// The report window at the size it opens at, driven by clicks on its page: every save says what
// it did ("Saved." only when a file was written, the element and the character a failed save
// could not hold), a save without edits gives back the original data set (group lengths only
// where the original had them, by dcmdump), the window title names the file, and files that
// cannot be shown say why.
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "core/IniProfile.h"
#include "reportbrowser/app/CMainFrame.h"
#include "reportbrowser/app/CTambrelView.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/app/TambrelSettings.h"
#include "reportbrowser/app/tests/WebPageWaits.h"
#include "testsupport/Oracle.h"
#include "xml/XmlLibrary.h"

namespace {

namespace fs = std::filesystem;

using tambreltest::ClickOn;
using tambreltest::Js;
using tambreltest::WaitFor;
using tambreltest::WaitLoaded;

// dcmdump's lines of the data set (the meta group, which a writer makes its own, left out).
std::string DataSetDump(const fs::path& file) {
    const auto r = testsupport::Run({"dcmdump", "-q", "+L", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t at = r.out.find("# Dicom-Data-Set");
    return at == std::string::npos ? std::string() : r.out.substr(at);
}

class TambrelTruthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        xml::Initialise();
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        DcmSetVRCallback(DcmDictGetVRAndName);
    }

    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ini_ = dir_ / (fs::read_symlink("/proc/self/exe").stem().string() + ".Ini");
        // As shipped: PreferMeasurement empty.
        testsupport::WriteFile(ini_, "[General]\nDataBaseFileName=" + (testsupport::SourceDir() / "data/DCMDic.Txt").string() +
                                         "\nXMLFileName=" + (testsupport::SourceDir() / "data/SRParser.xsl").string() +
                                         "\nCopyFileNames=\nPreferMeasurement=\n");
        tambrel::OpenSettings(dir_.path().string());
    }
    void TearDown() override { tambrel::CloseSettings(); }

    // A file made by dump2dcm from a dump beside this test, with undefined lengths as tambrel
    // writes them.
    fs::path Make(const std::string& dump, const std::string& name) {
        const fs::path out = dir_ / name;
        const auto r = testsupport::Run(
            {"dump2dcm", "-q", "-e", (testsupport::SourceDir() / "reportbrowser/app/tests/data" / (dump + ".dump")).string(),
             out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    // Clicks the button and gives the status line the page then shows.
    QString StatusAfterClick(CTambrelView* view, const QString& button) {
        Js(view->page(), QStringLiteral("document.getElementById('status').textContent=''"));
        ClickOn(view, button);
        QString status;
        WaitFor([&] {
            status = Js(view->page(), QStringLiteral("document.getElementById('status').textContent")).toString();
            return !status.isEmpty();
        });
        return status;
    }

    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::testkit::TempSettings settings_;
};

TEST_F(TambrelTruthTest, EverySaveSaysWhatItDidAndAnUneditedSaveChangesNothing) {
    PrivateFolder folder;
    CMainFrame frame(folder);  // at the size it opens at
    frame.show();
    CTambrelView* view = frame.View();
    const fs::path report = Make("grouplengths", "grouplengths.dcm");
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(report.string()))); }));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("grouplengths.dcm - Tambrel"));
    // Both buttons and the status line lie inside the view at this size.
    const QVariantList bottom =
        Js(view->page(), QStringLiteral("[document.getElementById('save-measurement').getBoundingClientRect().bottom,"
                                        "document.getElementById('status').getBoundingClientRect().top]"))
            .toList();
    ASSERT_EQ(bottom.size(), 2);
    EXPECT_LT(bottom[0].toDouble(), view->height());
    EXPECT_LT(bottom[1].toDouble(), view->height());

    // "Save Measurement" with the shipped empty PreferMeasurement, then naming a missing file.
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save-measurement")),
              QStringLiteral("Nothing saved: the settings name no PreferMeasurement file."));
    const fs::path missing = dir_ / "measurement.xml";
    ASSERT_TRUE(IniWriteString(ini_.string(), "General", "PreferMeasurement", missing.string()));
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save-measurement")).toStdString(),
              "Nothing saved: the PreferMeasurement file " + missing.string() +
                  " does not exist (only an existing file is replaced).");
    EXPECT_FALSE(fs::exists(missing));
    testsupport::WriteFile(missing, "<old/>");
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save-measurement")).toStdString(), "Saved to " + missing.string() + ".");
    EXPECT_NE(testsupport::ReadFile(missing).find("DICOMXMLConverted"), std::string::npos);

    // Save As cancelled.
    appframe::ScriptedPaths paths;
    paths.Push(std::nullopt);
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save")), QStringLiteral("Nothing saved: Save As was cancelled."));

    // Saved without edits: dcmdump shows the same data set, group lengths included, where the
    // original had them and nowhere else.
    const fs::path back = dir_ / "back.dcm";
    paths.Push(QString::fromStdString(back.string()));
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save")).toStdString(), "Saved to " + back.string() + ".");
    const std::string original = DataSetDump(report);
    ASSERT_NE(original.find("(0040,0000)"), std::string::npos);
    EXPECT_EQ(DataSetDump(back), original);

    // A text the report's Latin-1 cannot hold: the failure names the element and the character,
    // and nothing is written.
    ZulWebPage::ScriptPrompts({QStringLiteral("Befund: \u0109 ist kein Latin-1")});
    ClickOn(view, QStringLiteral("#content .text-value"));
    ASSERT_TRUE(WaitFor([&] {
        return Js(view->page(), QStringLiteral("document.getElementById('status').textContent")).toString() ==
               QStringLiteral("Edited.");
    }));
    const fs::path refused = dir_ / "refused.dcm";
    paths.Push(QString::fromStdString(refused.string()));
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save")),
              QStringLiteral("Save failed (1): (0040,A160) Text Value: the character \"\u0109\" (U+0109) is not in the "
                             "report's character set ISO_IR 100."));
    EXPECT_FALSE(fs::exists(refused));
    WaitFor([] { return false; }, 1000);  // the page is drawn
    appframe::testkit::GrabToPng(&frame, QStringLiteral("tambrel_report_default_size"));
}

// A report that declares no character set holds ASCII alone: a typed "é" fails the save by
// name, and nothing is written.
TEST_F(TambrelTruthTest, TheDefaultRepertoireRefusesWhatIsNotAscii) {
    std::string dump = testsupport::ReadFile(testsupport::SourceDir() / "reportbrowser/app/tests/data/grouplengths.dump");
    const size_t line = dump.find("(0008,0005)");
    ASSERT_NE(line, std::string::npos);
    dump.erase(line, dump.find('\n', line) + 1 - line);
    // Its Latin-1 letters made ASCII: a value outside the repertoire fails the save wherever it is.
    for (char& c : dump) {
        if (static_cast<unsigned char>(c) >= 0x80) c = 'e';
    }
    testsupport::WriteFile(dir_ / "ascii.dump", dump);
    const fs::path report = dir_ / "ascii.dcm";
    const auto made = testsupport::Run({"dump2dcm", "-q", "-e", (dir_ / "ascii.dump").string(), report.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.show();
    CTambrelView* view = frame.View();
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(report.string()))); }));
    ZulWebPage::ScriptPrompts({QStringLiteral("caf\u00e9")});
    ClickOn(view, QStringLiteral("#content .text-value"));
    ASSERT_TRUE(WaitFor([&] {
        return Js(view->page(), QStringLiteral("document.getElementById('status').textContent")).toString() ==
               QStringLiteral("Edited.");
    }));
    appframe::ScriptedPaths paths;
    const fs::path refused = dir_ / "refused.dcm";
    paths.Push(QString::fromStdString(refused.string()));
    EXPECT_EQ(StatusAfterClick(view, QStringLiteral("#save")),
              QStringLiteral("Save failed (1): (0040,A160) Text Value: the character \"\u00e9\" (U+00E9) is not in the "
                             "report's character set (none: the default repertoire)."));
    EXPECT_FALSE(fs::exists(refused));
}

TEST_F(TambrelTruthTest, FilesThatCannotBeShownSayWhy) {
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.show();
    const fs::path report = Make("grouplengths", "whole.dcm");
    const std::string bytes = testsupport::ReadFile(report);
    testsupport::WriteFile(dir_ / "truncated.dcm", bytes.substr(0, bytes.size() - 25));

    struct Case {
        const char* file;
        std::string says;
        const char* never;
    };
    const Case cases[] = {
        {"truncated.dcm", "Read Dicom SR File error - truncated.dcm is damaged (", "No DICOM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        appframe::BoxInterceptor boxes;
        EXPECT_FALSE(frame.OpenDocument(QString::fromStdString((dir_ / c.file).string())));
        ASSERT_EQ(boxes.Records().size(), 1u);
        const std::string text = boxes.Records()[0].text.toStdString();
        EXPECT_EQ(text.substr(0, c.says.size()), c.says) << text;
        EXPECT_EQ(text.find(c.never), std::string::npos) << text;
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("Tambrel"));
    }

    // A stylesheet that is not there is named.
    const fs::path noSheet = dir_ / "gone" / "SRParser.xsl";
    ASSERT_TRUE(IniWriteString(ini_.string(), "General", "XMLFileName", noSheet.string()));
    appframe::BoxInterceptor boxes;
    frame.OpenDocument(QString::fromStdString(report.string()));
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text.toStdString(), "invalid xsl file: " + noSheet.string() + " does not exist.");
}

}  // namespace
