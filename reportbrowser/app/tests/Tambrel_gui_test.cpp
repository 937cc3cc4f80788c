// The program's window with the real browser engine, offscreen: a report and an XML file shown
// through the shipped stylesheet (the page equals xsltproc's transform shown in a second page),
// text edited by clicks on the page and saved as XML and as DICOM (read back by xmllint, dcmdump
// and pydicom), script boxes captioned "ZUL HTMLVIEW", and pages reached by links left without
// the bridge. One test program, so that the engine starts once.
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "appframe/testkit/UserInput.h"
#include "core/CDcmDictionary.h"
#include "core/DcmElemCalls.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/app/CMainFrame.h"
#include "reportbrowser/app/CSettingDlg.h"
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

// Drives the main window and its web page as a user would and checks the results on the page, on
// disk, in the message boxes and in the status lines. Reports start as text dumps or pydicom
// scripts, become DICOM files, are opened into the private folder, edited by clicks and saved
// through the page's bridge; other tools then read the saved files. Prompt answers, file paths and
// box answers are queued before the action that asks for them. Page work is asynchronous, so the
// tests wait for a load or poll the status text before they check.
class TambrelWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a value the caller has already set. The variable has to be
        // there before the engine starts, hence its place in the suite's set-up.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        xml::Initialise();
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        DcmSetVRCallback(DcmDictGetVRAndName);
    }

    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        // The settings file is named after the running executable, so a test program called X uses
        // X.Ini. The last test builds the same name to look at the file on disk.
        const fs::path ini = dir_ / (fs::read_symlink("/proc/self/exe").stem().string() + ".Ini");
        testsupport::WriteFile(ini, "[General]\nDataBaseFileName=" + (testsupport::SourceDir() / "data/DCMDic.Txt").string() +
                                        "\nXMLFileName=" + (testsupport::SourceDir() / "data/SRParser.xsl").string() +
                                        "\nCopyFileNames=\nPreferMeasurement=\n");
        // The file has to be written before the settings are opened on its folder; TearDown closes
        // them again, so that each test starts from its own file.
        tambrel::OpenSettings(dir_.path().string());
    }
    void TearDown() override { tambrel::CloseSettings(); }

    // The output takes the dump's name, which later checks rely on: "sr" gives sr.dcm, the page
    // sr.dcm.xml and the title "sr.dcm - Tambrel". A failed tool run is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    fs::path MakeReport(const std::string& dump) {
        const fs::path out = dir_ / (dump + ".dcm");
        const auto r = testsupport::Run(
            {"dump2dcm", "-q", (testsupport::SourceDir() / "reportbrowser/convert/tests/data" / (dump + ".dump")).string(),
             out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    QString Status(CTambrelView* view) {
        return Js(view->page(), QStringLiteral("document.getElementById('status').textContent")).toString();
    }

    testsupport::TempDir dir_;
    appframe::testkit::TempSettings settings_;
};

TEST_F(TambrelWindowTest, ReportShownEditedAndSaved) {
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.resize(1000, 800);
    frame.show();
    CTambrelView* view = frame.View();
    const fs::path report = MakeReport("sr");

    // The open runs as a callback inside the wait. An ASSERT that fails in the lambda leaves just
    // the lambda; the outer ASSERT_TRUE is what ends the test when the page does not load.
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(report.string()))); }));
    const fs::path shown = folder.Path() / "sr.dcm.xml";
    EXPECT_TRUE(fs::exists(folder.Path() / "SRParser.xsl"));
    ASSERT_TRUE(fs::exists(shown));
    EXPECT_EQ(view->url().toLocalFile().toStdString(), shown.string());

    // The page equals xsltproc's transform of the same document shown in a second page.
    // Both pages serialised by script; blanks between tags (the serialiser's layout) aside.
    const QString serialise = QStringLiteral("document.body.outerHTML.replace(/>\\s+</g, '><')");
    const QString body = Js(view->page(), serialise).toString();
    EXPECT_TRUE(body.contains(QStringLiteral("Befund: große Läsion"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("12.5 mm"))) << body.toStdString();
    // The stylesheet is the copy in the private folder, not the shipped one, so this run also
    // proves that the copy beside the page is usable by itself.
    const auto xslt = testsupport::Run({"xsltproc", (folder.Path() / "SRParser.xsl").string(), shown.string()});
    ASSERT_EQ(xslt.exitCode, 0) << xslt.err;
    QWebEnginePage second(view->page()->profile());
    ASSERT_TRUE(WaitLoaded(&second, [&] {
        // setHtml needs a base address for relative links; a file address in the test's folder
        // serves, though x.html itself is not written.
        second.setHtml(QString::fromStdString(xslt.out), QUrl::fromLocalFile(QString::fromStdString((dir_ / "x.html").string())));
    }));
    const QString transformed = Js(&second, serialise).toString();
    EXPECT_EQ(transformed.toStdString(), body.toStdString());
    // The second page shares the view's profile and shows the same markup, yet has no SaveXML. The
    // bridge thus belongs to the view's page and comes neither from the profile nor from the
    // stylesheet.
    EXPECT_EQ(Js(&second, QStringLiteral("typeof window.external.SaveXML")).toString(), QStringLiteral("undefined"));
    appframe::testkit::GrabToPng(&frame, QStringLiteral("tambrel_report"));

    // The bridge is there; a click on the text edits it through the prompt.
    EXPECT_EQ(Js(view->page(), QStringLiteral("typeof window.external.SaveXML")).toString(), QStringLiteral("function"));
    const QString edited = QStringLiteral("Befund: kleine Läsion, Größe 5 mm");
    // The answer is queued before the click, because the page's script asks for it while it
    // handles the click. The count of prompts checked below shows that one click asks once.
    ZulWebPage::ScriptPrompts({edited});
    ClickOn(view, QStringLiteral("#content .text-value"));
    ASSERT_TRUE(WaitFor([&] { return Status(view) == QStringLiteral("Edited."); })) << Status(view).toStdString();
    ASSERT_EQ(ZulWebPage::PromptsAsked().size(), 1u);

    // Saved as XML: the href names the new file, xmllint reads it, the edit is in it.
    appframe::ScriptedPaths paths;
    // The extension chooses the format: this upper-case one must give XML, while edited.dcm below
    // gives DICOM from the same page.
    const fs::path asXml = dir_ / "edited.XML";
    paths.Push(QString::fromStdString(asXml.string()));
    ClickOn(view, QStringLiteral("#save"));
    ASSERT_TRUE(WaitFor([&] { return Status(view).toStdString() == "Saved to " + asXml.string() + "."; }))
        << Status(view).toStdString();
    const std::string xmlText = testsupport::ReadFile(asXml);
    EXPECT_NE(xmlText.find("href=\"edited.XML\""), std::string::npos);
    EXPECT_NE(xmlText.find(edited.toStdString()), std::string::npos);
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", asXml.string()}).exitCode, 0);

    // Saved as DICOM: pydicom reads the edit in Latin-1; everything else is as it was.
    const fs::path asDicom = dir_ / "edited.dcm";
    paths.Push(QString::fromStdString(asDicom.string()));
    // The line still shows the result of the XML save. Emptying it makes the text read next the
    // work of this save.
    Js(view->page(), QStringLiteral("document.getElementById('status').textContent=''"));
    ClickOn(view, QStringLiteral("#save"));
    ASSERT_TRUE(WaitFor([&] { return Status(view).toStdString() == "Saved to " + asDicom.string() + "."; }))
        << Status(view).toStdString();
    const auto read = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\nds = pydicom.dcmread(sys.argv[1])\n"
         "sys.stdout.buffer.write(ds.ContentSequence[0].TextValue.encode('utf-8'))\n"
         "sys.stdout.buffer.write(b'|' + ds.file_meta.SourceApplicationEntityTitle.encode())",
         asDicom.string()});
    // The script writes the text re-encoded as UTF-8, so it can be compared with the edited string
    // whatever the file's own character set is. After the bar comes the application title the
    // writer puts in the meta group.
    EXPECT_EQ(read.out, edited.toStdString() + "|Tambrel") << read.err;
    const auto after = testsupport::Run({"dcmdump", "-q", "+P", "0040,a160", asDicom.string()});
    // dcmdump passes the stored bytes through, so the umlauts appear in Latin-1: E4, F6 and DF.
    // The literal is split after \xDF because the following "e" is a hex digit and would join the
    // escape.
    EXPECT_NE(after.out.find("kleine L\xE4sion, Gr\xF6\xDF" "e 5 mm"), std::string::npos) << after.out;
    // Every other element as it was: the original with the same edit equals the saved data set
    // (the converter trims the blanks around Patient ID, so the comparison does too; group lengths,
    // which the writer computes, aside).
    const auto same = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\n"
         "def strip(ds):\n"  // group lengths aside, in items too
         "    for e in list(ds):\n"
         "        if e.tag.element == 0: del ds[e.tag]\n"
         "        elif e.VR == 'SQ': [strip(item) for item in e.value]\n"
         "old = pydicom.dcmread(sys.argv[1])\nnew = pydicom.dcmread(sys.argv[2])\nstrip(old)\nstrip(new)\n"
         "old.ContentSequence[0].TextValue = new.ContentSequence[0].TextValue\n"
         "old.PatientID = old.PatientID.strip()\n"
         "print(old == new, [e.keyword or str(e.tag) for e in old if e != new.get(e.tag)])",
         report.string(), asDicom.string()});
    // The script prints whether the data sets are equal, then the top-level elements that differ.
    // "True []" is the pass; on a failure the list names the elements to look at.
    EXPECT_EQ(same.out, "True []\n") << same.err;

    // Reopened, the page shows the edit.
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(asDicom.string()))); }));
    EXPECT_TRUE(Js(view->page(), QStringLiteral("document.body.textContent")).toString().contains(edited));

    // The saved XML file opens as it is.
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(asXml.string()))); }));
    EXPECT_TRUE(Js(view->page(), QStringLiteral("document.body.textContent")).toString().contains(edited));
    EXPECT_EQ(Js(view->page(), QStringLiteral("typeof window.external.SaveXML")).toString(), QStringLiteral("function"));

    // Script boxes carry the view's caption.
    {
        appframe::BoxInterceptor boxes;
        // The trailing 1 gives the script a plain value to return once alert has come back, so the
        // box is already recorded when Js returns.
        Js(view->page(), QStringLiteral("alert('hello'); 1"));
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("ZUL HTMLVIEW"));
        EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("hello"));
    }

    // Pages reached by links get no bridge, and the bridge refuses while they are shown.
    const fs::path outside = dir_ / "outside.html";
    testsupport::WriteFile(outside, "<html><body><p id='x'>outside</p></body></html>");
    // The page navigates itself here instead of going through OpenDocument, which is how a clicked
    // link would leave the report.
    ASSERT_TRUE(WaitLoaded(view->page(), [&] {
        Js(view->page(), QStringLiteral("location.href = '%1'; 1").arg(QUrl::fromLocalFile(QString::fromStdString(outside.string())).toString()));
    }));
    EXPECT_EQ(Js(view->page(), QStringLiteral("typeof window.external.SaveXML")).toString(), QStringLiteral("undefined"));
    // qt is the object through which Qt's web channel reaches a page. Its absence shows that the
    // transport is gone as well, not merely the SaveXML function built on it.
    EXPECT_EQ(Js(view->page(), QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    // A path is queued so that a save that got as far as asking for one would succeed and leave a
    // file. The direct call skips the page's script, so the refusal has to come from the view
    // itself.
    paths.Push(QString::fromStdString((dir_ / "never.xml").string()));
    EXPECT_NE(view->SaveXML(QString::fromStdString(xmlText), QString()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "never.xml"));

    const fs::path servedFolder = dir_ / "served";
    fs::create_directory(servedFolder);
    testsupport::WriteFile(servedFolder / "index.html", "<html><body>served</body></html>");
    QProcess server;
    server.setWorkingDirectory(QString::fromStdString(servedFolder.string()));
    // The server takes a free port and says which.
    server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                      QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    // Python runs with -u because its output goes into a pipe; buffered, the line with the port
    // number could stay unseen while the server runs.
    ASSERT_TRUE(server.waitForStarted());
    QByteArray banner;
    ASSERT_TRUE(WaitFor([&] {
        banner += server.readAllStandardOutput();
        return banner.contains("port ");
    }));
    // The number starts 5 characters after the start of "port " and ends at the next blank: "port
    // 40123 (" gives 40123. toInt gives 0 for text that is no number, which the check below
    // catches.
    const int at = banner.indexOf("port ") + 5;
    const int port = banner.mid(at, banner.indexOf(' ', at) - at).toInt();
    ASSERT_GT(port, 0) << banner.toStdString();
    bool served = false;
    // The loop ends at the first load that succeeds. Each further attempt sets the address again,
    // at most ten times.
    for (int attempt = 0; attempt < 10 && !served; ++attempt) {  // a first load may finish as aborted
        served = WaitLoaded(view->page(), [&] {
            Js(view->page(), QStringLiteral("location.href = 'http://127.0.0.1:%1/index.html'; 1").arg(port));
        });
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(Js(view->page(), QStringLiteral("document.body.textContent")).toString(), QStringLiteral("served"));
    EXPECT_EQ(Js(view->page(), QStringLiteral("typeof window.external.SaveXML")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(Js(view->page(), QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    // The server is ended and waited for before its QProcess goes out of scope, since destroying a
    // QProcess that still runs kills the process.
    server.terminate();
    server.waitForFinished();
}

TEST_F(TambrelWindowTest, OpenFailuresAndSettingDialog) {
    PrivateFolder folder;
    CMainFrame frame(folder);
    {
        appframe::BoxInterceptor boxes;
        const fs::path broken = dir_ / "broken.dcm";
        // 200 bytes reach past offset 128, where the "DICM" mark would stand, so the file is
        // refused for its content and not for being too short to hold a preamble.
        testsupport::WriteFile(broken, std::string(200, '\x7F'));
        EXPECT_FALSE(frame.OpenDocument(QString::fromStdString(broken.string())));
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_TRUE(boxes.Records()[0].text.startsWith(QStringLiteral("Read Dicom SR File error - ")))
            << boxes.Records()[0].text.toStdString();
    }
    CSettingDlg dialog(QStringLiteral("./DCMDic.Txt"), QStringLiteral("./SRParser.xsl"), &frame);
    dialog.show();
    appframe::testkit::GrabToPng(&dialog, QStringLiteral("tambrel_setting"));
}

// A DICOM file without a report (an image), opened as a user does (Ctrl+O, the path typed into
// the file dialog, Enter): its XML document is shown, and the status line notes that the file
// holds no structured report; no box is raised. A report opened next clears the note.
TEST_F(TambrelWindowTest, AnImageIsShownAsItsXmlWithANoteInTheStatusLine) {
    const fs::path image = dir_ / "image.dcm";
    const auto made = testsupport::Run({"dump2dcm", "-q", (testsupport::SourceDir() / "reportbrowser/app/tests/data/image.dump").string(),
                                        image.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.resize(1000, 800);
    frame.show();
    CTambrelView* view = frame.View();
    appframe::BoxInterceptor boxes;
    const auto openTyped = [&](const fs::path& path) {
        // Set as the last step in the dialog's callback, so it stays false both when no file
        // dialog came up and when its name field was not found.
        bool typed = false;
        // The callback is registered before the key is pressed, because the file dialog runs its
        // own event loop and the code after the key press waits until it closes.
        appframe::testkit::OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
            QLineEdit* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            appframe::testkit::TypeAsUser(name, QString::fromStdString(path.string()));
            appframe::testkit::KeyAsUser(name, Qt::Key_Return);
            typed = true;
        });
        const bool loaded = WaitLoaded(view->page(), [&] {
            // The shortcut belongs to the window, so the window is made active first; offscreen
            // there is no window manager to do it.
            QApplication::setActiveWindow(&frame);
            QTest::keyClick(frame.windowHandle(), Qt::Key_O, Qt::ControlModifier);
        });
        EXPECT_TRUE(typed);
        return loaded;
    };

    ASSERT_TRUE(openTyped(image));
    // The text after << is evaluated only when the check fails, and then there is at least one
    // record, so the index is valid.
    EXPECT_TRUE(boxes.Records().empty()) << boxes.Records()[0].text.toStdString();
    const fs::path shown = folder.Path() / "image.dcm.xml";
    ASSERT_TRUE(fs::exists(shown));
    EXPECT_EQ(view->url().toLocalFile().toStdString(), shown.string());
    // The document's elements are on the page, named by the dictionary.
    const QString xml = QString::fromStdString(testsupport::ReadFile(shown));
    // An element's name on the page comes from its dictionary entry and tag: "Patient's Name" of
    // (0010,0010) loses the apostrophe, gets an underscore for the blank and ends in the tag,
    // giving Patients_Name_00100010.
    EXPECT_TRUE(xml.contains(QStringLiteral("<Patients_Name_00100010")) && xml.contains(QStringLiteral("Doe^Jane"))) << xml.toStdString();
    EXPECT_TRUE(Js(view->page(), QStringLiteral("document.body.textContent")).toString().contains(QStringLiteral("Doe^Jane")));
    EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("image.dcm holds no structured report."));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("image.dcm - Tambrel"));
    appframe::testkit::GrabToPng(&frame, QStringLiteral("tambrel_image_shown"));

    ASSERT_TRUE(openTyped(MakeReport("sr")));
    EXPECT_TRUE(boxes.Records().empty());
    // The note belongs to the image alone: opening a report puts "Ready" back, so a stale note
    // cannot be read as being about the new file.
    EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("Ready"));
}

// File > Open over a report edited on the page and not saved asks first: No keeps the page and
// its edit, Yes opens the other file; once saved, or on a fresh page, it asks nothing.
TEST_F(TambrelWindowTest, FileOpenOverUnsavedEditsAsksFirst) {
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.resize(1000, 800);
    frame.show();
    CTambrelView* view = frame.View();
    const fs::path report = MakeReport("sr");
    const fs::path other = MakeReport("utf8");
    QAction* open = nullptr;
    // The action is looked up by its menu text, mnemonic mark and dots included, so changing the
    // menu's wording makes the null check below fail.
    for (QAction* a : frame.findChildren<QAction*>()) {
        if (a->text() == QStringLiteral("&Open...")) open = a;
    }
    ASSERT_NE(open, nullptr);
    appframe::ScriptedPaths paths;
    appframe::BoxInterceptor boxes;

    paths.Push(QString::fromStdString(report.string()));
    // Triggering the action takes the path through the window's own Open command, the one that
    // asks about edits. Elsewhere the tests call OpenDocument directly.
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { open->trigger(); }));
    EXPECT_TRUE(boxes.Records().empty());
    ZulWebPage::ScriptPrompts({QStringLiteral("Befund: unverändert")});
    ClickOn(view, QStringLiteral("#content .text-value"));
    ASSERT_TRUE(WaitFor([&] { return Status(view) == QStringLiteral("Edited."); })) << Status(view).toStdString();
    EXPECT_TRUE(view->HasUnsavedEdits());

    // No: the edited page stays.
    boxes.Answer(DcmIdNo);
    paths.Push(QString::fromStdString(other.string()));
    // No wait for a load here: after No the page must stay as it is, so there is no load to wait
    // for.
    open->trigger();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("The edits to sr.dcm are not saved.\nOpen another file and lose them?"));
    // The type is a set of flags: Yes and No buttons with the warning icon. The cast makes the
    // expected value the same unsigned type as the record.
    EXPECT_EQ(boxes.Records()[0].type, static_cast<uint32_t>(DcmMbYesNo | DcmMbIconWarning));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("sr.dcm - Tambrel"));
    EXPECT_EQ(Status(view), QStringLiteral("Edited."));
    EXPECT_TRUE(Js(view->page(), QStringLiteral("document.body.textContent")).toString().contains(QStringLiteral("unverändert")));

    // Yes: the other file is shown, and nothing of it is edited.
    boxes.Answer(DcmIdYes);
    paths.Push(QString::fromStdString(other.string()));
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { open->trigger(); }));
    // The records add up over the test, so 2 means one box for this open. The same 2 after the
    // later opens shows that those asked nothing.
    EXPECT_EQ(boxes.Records().size(), 2u);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("utf8.dcm - Tambrel"));
    // The unsaved mark goes with the page it belonged to; if it stayed, the next open would ask
    // about a file that is no longer shown.
    EXPECT_FALSE(view->HasUnsavedEdits());

    // An edit saved asks nothing.
    paths.Push(QString::fromStdString(report.string()));
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { open->trigger(); }));
    EXPECT_EQ(boxes.Records().size(), 2u);
    ZulWebPage::ScriptPrompts({QStringLiteral("Befund: gespeichert")});
    ClickOn(view, QStringLiteral("#content .text-value"));
    ASSERT_TRUE(WaitFor([&] { return Status(view) == QStringLiteral("Edited."); })) << Status(view).toStdString();
    const fs::path saved = dir_ / "saved.xml";
    paths.Push(QString::fromStdString(saved.string()));
    ClickOn(view, QStringLiteral("#save"));
    // Waiting for the "Saved to" line makes sure the save is complete before the next open, which
    // would otherwise still find unsaved edits and ask. Saving to another file, in XML, counts as
    // saved.
    ASSERT_TRUE(WaitFor([&] { return Status(view).toStdString() == "Saved to " + saved.string() + "."; }))
        << Status(view).toStdString();
    paths.Push(QString::fromStdString(other.string()));
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { open->trigger(); }));
    EXPECT_EQ(boxes.Records().size(), 2u);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("utf8.dcm - Tambrel"));
}

// Closing the window (File > Exit, the close button) or File > New over a report edited on the
// page and not saved asks first: No keeps the window, the page and its edit; Yes goes on.
TEST_F(TambrelWindowTest, ExitOverUnsavedEditsAsksFirst) {
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.resize(1000, 800);
    frame.show();
    CTambrelView* view = frame.View();
    const fs::path report = MakeReport("sr");
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(report.string()))); }));
    appframe::BoxInterceptor boxes;
    ZulWebPage::ScriptPrompts({QStringLiteral("Befund: unverändert")});
    ClickOn(view, QStringLiteral("#content .text-value"));
    ASSERT_TRUE(WaitFor([&] { return Status(view) == QStringLiteral("Edited."); })) << Status(view).toStdString();
    QAction* exit = nullptr;
    QAction* newDoc = nullptr;
    for (QAction* a : frame.findChildren<QAction*>()) {
        if (a->text() == QStringLiteral("E&xit")) exit = a;
        if (a->text() == QStringLiteral("&New")) newDoc = a;
    }
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(newDoc, nullptr);
    EXPECT_EQ(newDoc->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));

    boxes.Answer(DcmIdNo);
    // Exit is triggered with No already queued, so the close is refused inside this call and the
    // window can be checked at once.
    exit->trigger();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("The edits to sr.dcm are not saved.\nExit and lose them?"));
    EXPECT_EQ(boxes.Records()[0].type, static_cast<uint32_t>(DcmMbYesNo | DcmMbIconWarning));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(Status(view), QStringLiteral("Edited."));

    // File > New (Ctrl+N) asks the same way: No keeps the page; Yes empties it.
    boxes.Answer(DcmIdNo);
    newDoc->trigger();
    ASSERT_EQ(boxes.Records().size(), 2u);
    // File > New puts the same question as File > Open, wording included. Exit has a second line
    // of its own.
    EXPECT_EQ(boxes.Records()[1].text, QStringLiteral("The edits to sr.dcm are not saved.\nOpen another file and lose them?"));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("sr.dcm - Tambrel"));
    boxes.Answer(DcmIdYes);
    // The emptied page is itself a load, so the title and the page are checked after it has
    // finished and not while the old report is still there.
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { newDoc->trigger(); }));
    EXPECT_EQ(boxes.Records().size(), 3u);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Untitled - Tambrel"));
    EXPECT_FALSE(view->HasUnsavedEdits());
    // An empty document may have no body, and reading textContent from null would throw in the
    // script; the empty string stands in for it.
    EXPECT_EQ(Js(view->page(), QStringLiteral("document.body ? document.body.textContent : ''")).toString(), QString());

    // With nothing edited, Exit asks nothing.
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(boxes.Records().size(), 3u);
    EXPECT_FALSE(frame.isVisible());
}

// The page's edit prompt is as wide as the text it offers, so that a long text is not cut.
TEST_F(TambrelWindowTest, TheEditPromptShowsALongTextWhole) {
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.resize(1000, 800);
    frame.show();
    CTambrelView* view = frame.View();
    ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(MakeReport("sr").string()))); }));
    const QString text = QStringLiteral("Befund: große Läsion im rechten Oberlappen, 12.5 mm, unverändert zur Voruntersuchung");
    // Switches the page from scripted answers to the real input dialog, whose width is what this
    // test measures.
    ZulWebPage::ShowPromptDialogs();
    int shown = 0;
    int needed = 0;
    appframe::testkit::OnNextModal<QInputDialog>([&](QInputDialog* d) {
        // Lets pending layout and resize events run first, so that the width read below is the one
        // the user would see.
        QApplication::processEvents();
        auto* edit = d->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        shown = edit->width();
        // The width the text takes in the field's own font, so the comparison holds whatever font
        // the machine uses.
        needed = QFontMetrics(edit->font()).horizontalAdvance(text);
        appframe::testkit::GrabToPng(d, QStringLiteral("tambrel_edit_prompt"));
        d->reject();
    });
    // The call returns after the dialog is closed, so the handler has to be in place before it,
    // and both widths are filled in when the checks run.
    Js(view->page(), QStringLiteral("window.prompt('Edit text', '%1'); 1").arg(text));
    // Both widths start at 0, and 0 >= 0 would pass. This check proves that the dialog came up and
    // was measured.
    EXPECT_GT(needed, 0);
    EXPECT_GE(shown, needed);
}

// Reports in UTF-8 and in Japanese with code extensions (written by pydicom): a text edited on
// the page with characters beyond ASCII is saved as DICOM and read back by pydicom.
TEST_F(TambrelWindowTest, Utf8AndJapaneseEditsSaveAsDicom) {
    ASSERT_TRUE(testsupport::RequireTool("/usr/bin/python3"));
    PrivateFolder folder;
    CMainFrame frame(folder);
    frame.resize(1000, 800);
    frame.show();
    CTambrelView* view = frame.View();
    // The second character set begins with a backslash, DICOM's separator of values: split there,
    // it is an empty first value and "ISO 2022 IR 87". The edited texts mix ASCII with other
    // scripts, so in the Japanese report the writer must switch between both sets within one
    // value.
    const struct {
        const char* name;
        const char* characterSet;
        const char* text;
        const char* edited;
    } cases[] = {
        {"utf8sr", "ISO_IR 192", "Ελληνικά ✓", "Befund — 王小東 ✓ 5 µm"},
        {"japanesesr", "\\ISO 2022 IR 87", "所見なし", "山田 太郎：異常なし ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path report = dir_ / (std::string(c.name) + ".dcm");
        const auto made = testsupport::Run(
            {"/usr/bin/python3", "-c",
             "import sys\nfrom pydicom.dataset import Dataset, FileMetaDataset\nfrom pydicom.sequence import Sequence\n"
             "from pydicom.uid import ExplicitVRLittleEndian\n"
             "def code(v, m):\n    d = Dataset(); d.CodeValue = v; d.CodingSchemeDesignator = 'DCM'; d.CodeMeaning = m; return d\n"
             "ds = Dataset()\nds.SpecificCharacterSet = sys.argv[2].split('\\\\')\n"
             "ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.88.11'\nds.SOPInstanceUID = '1.2.826.0.1.3680043.2.1143.77.9'\n"
             "ds.Modality = 'SR'\nds.ValueType = 'CONTAINER'\nds.ContinuityOfContent = 'SEPARATE'\n"
             "ds.ConceptNameCodeSequence = Sequence([code('121070', 'Findings')])\n"
             "item = Dataset()\nitem.RelationshipType = 'CONTAINS'\nitem.ValueType = 'TEXT'\n"
             "item.ConceptNameCodeSequence = Sequence([code('121071', 'Finding')])\nitem.TextValue = sys.argv[3]\n"
             "ds.ContentSequence = Sequence([item])\n"
             "ds.file_meta = FileMetaDataset()\nds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian\n"
             "ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID\nds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n"
             "ds.is_little_endian = True\nds.is_implicit_VR = False\nds.save_as(sys.argv[1], write_like_original=False)\n",
             report.string(), c.characterSet, c.text});
        ASSERT_EQ(made.exitCode, 0) << made.err;

        ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(report.string()))); }));
        // The text is checked before the edit as well, so a fault in reading the character set
        // shows here and is not taken for one in writing it.
        EXPECT_TRUE(Js(view->page(), QStringLiteral("document.body.textContent")).toString().contains(QString::fromUtf8(c.text)));
        ZulWebPage::ScriptPrompts({QString::fromUtf8(c.edited)});
        Js(view->page(), QStringLiteral("document.getElementById('status').textContent=''"));
        ClickOn(view, QStringLiteral("#content .text-value"));
        ASSERT_TRUE(WaitFor([&] { return Status(view) == QStringLiteral("Edited."); })) << Status(view).toStdString();

        appframe::ScriptedPaths paths;
        const fs::path asDicom = dir_ / (std::string(c.name) + ".edited.dcm");
        paths.Push(QString::fromStdString(asDicom.string()));
        Js(view->page(), QStringLiteral("document.getElementById('status').textContent=''"));
        ClickOn(view, QStringLiteral("#save"));
        ASSERT_TRUE(WaitFor([&] { return Status(view).toStdString() == "Saved to " + asDicom.string() + "."; }))
            << Status(view).toStdString();
        const auto read = testsupport::Run(
            {"/usr/bin/python3", "-c",
             "import sys, pydicom\nds = pydicom.dcmread(sys.argv[1])\n"
             "sys.stdout.buffer.write('\\\\'.join(ds.SpecificCharacterSet if ds['SpecificCharacterSet'].VM > 1 else "
             "[ds.SpecificCharacterSet]).encode() + b'|' + ds.ContentSequence[0].TextValue.encode('utf-8'))",
             asDicom.string()});
        // The character set comes back joined with backslashes, so a single value and a pair are
        // compared with the table in the same form. It must be unchanged: an edit may not move the
        // report to another set.
        EXPECT_EQ(read.out, std::string(c.characterSet) + "|" + c.edited) << read.err;

        // Reopened, the page shows the edit.
        ASSERT_TRUE(WaitLoaded(view->page(), [&] { ASSERT_TRUE(frame.OpenDocument(QString::fromStdString(asDicom.string()))); }));
        EXPECT_TRUE(Js(view->page(), QStringLiteral("document.body.textContent")).toString().contains(QString::fromUtf8(c.edited)));
    }
}

// The Setting dialog's paths inside the program's folder are stored as "./..." and the
// dictionary is read again at once.
TEST_F(TambrelWindowTest, SettingWritesProgramFolderPathsAndReloadsTheDictionary) {
    const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
    ASSERT_TRUE(fs::is_regular_file(programFolder / "DCMDic.Txt"));  // placed beside the program
    const fs::path other = dir_ / "other.Txt";
    std::string text = testsupport::ReadFile(testsupport::SourceDir() / "data/DCMDic.Txt");
    const std::string line = "\"0010\",\"0010\",\"Patient's Name\"";
    ASSERT_NE(text.find(line), std::string::npos);
    // One entry gets a different name so that the loaded dictionary can be told apart from the one
    // beside the program; with equal names a reload would leave no trace.
    text.replace(text.find(line), line.size(), "\"0010\",\"0010\",\"Name Of The Patient\"");
    testsupport::WriteFile(other, text);
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open(other.string()), 1);
    auto nameOf = [](uint32_t tag) {
        char name[kDcmTagNameCapacity] = {};
        uint16_t vr = 0;
        EXPECT_EQ(DcmGetTagNameAndVR(tag, name, sizeof name, &vr), 0);
        return std::string(name);
    };
    // Confirms the starting point: the altered dictionary is the one in use, so the name found
    // after the dialog must come from a new read.
    EXPECT_EQ(nameOf(0x00100010), "Name Of The Patient");

    PrivateFolder folder;
    CMainFrame frame(folder);
    bool filled = false;
    // OnSetting runs the dialog in its own event loop and returns when it closes. The zero timer
    // set beforehand fires inside that loop, when the dialog is the active modal window.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CSettingDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("edit1002"))
            ->setText(QString::fromStdString((programFolder / "DCMDic.Txt").string()));
        dialog->findChild<QLineEdit*>(QStringLiteral("edit1003"))
            ->setText(QString::fromStdString((programFolder / "SRParser.xsl").string()));
        // Set before accept(), and checked after OnSetting returns, so a run in which the timer
        // did not find the dialog cannot pass for one in which the paths were entered.
        filled = true;
        dialog->accept();
    });
    frame.OnSetting();
    ASSERT_TRUE(filled);
    // ReadRaw gives the text as stored and ReadPath the path it stands for: a file X in the
    // program's folder is kept as "./X" and comes back with the folder in front.
    EXPECT_EQ(tambrel::ReadRaw(tambrel::kDictionaryKey), "./DCMDic.Txt");
    EXPECT_EQ(tambrel::ReadRaw(tambrel::kStylesheetKey), "./SRParser.xsl");
    EXPECT_EQ(tambrel::ReadPath(tambrel::kDictionaryKey), (programFolder / "DCMDic.Txt").string());
    // The test does not open the dictionary again itself, so the restored name shows that
    // OnSetting did. It also leaves the shared dictionary with its usual name for this element.
    EXPECT_EQ(nameOf(0x00100010), "Patient's Name");
    // Reads the file directly, to show that the new value has reached the disk and is not merely
    // held in memory.
    EXPECT_NE(testsupport::ReadFile(dir_ / (fs::read_symlink("/proc/self/exe").stem().string() + ".Ini"))
                  .find("DataBaseFileName=./DCMDic.Txt"),
              std::string::npos);
}

}  // namespace
