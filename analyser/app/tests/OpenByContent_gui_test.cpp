// The window program run inside the test, driven by keys as a user drives it: a path opens as
// what its content is from the command line and from File > Open's real dialog (a DICOMDIR, DICOM
// without ".dcm"), the parse wizard finishes on Enter and shows without the splash over it,
// SIGTERM ends it at any moment, and files that give nothing say why.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "analyser/app/CAboutSplashDlg.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/tests/ProgramRun.h"
#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/PathBytes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

fs::path Capture(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data" / name; }
fs::path DicomImage() { return testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm"; }

class OpenByContent : public programtest::ProgramRun {
protected:
    static bool SplashVisible() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<sondrel::CAboutSplashDlg*>(w) != nullptr && w->isVisible()) return true;
        }
        return false;
    }

    // Enter on each page of the wizard: Next on the first, Finish on the last.
    static void EnterThroughTheWizard(sondrel::CWizParseFile* wizard, bool* splashOver) {
        if (splashOver != nullptr) *splashOver = SplashVisible();
        QPointer<sondrel::CWizParseFile> alive(wizard);
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : wizard, Qt::Key_Return);
        if (!alive || !alive->isVisible()) return;
        appframe::testkit::WaitFor([&] { return !alive || alive->ActiveIndex() == 1; }, 2000);
        if (!alive) return;
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : wizard, Qt::Key_Return);
        // Whatever the keys did, the wizard does not outlive the test.
        if (alive && alive->isVisible()) alive->reject();
    }

};

TEST_F(OpenByContent, ACaptureOnTheCommandLineShowsTheWizardWithoutTheSplashAndEnterFinishesIt) {
    bool splashOver = true;
    appframe::testkit::OnNextModal<sondrel::CWizParseFile>(
        [&](sondrel::CWizParseFile* wizard) { EnterThroughTheWizard(wizard, &splashOver); }, 10000);
    int windows = 0;
    WhenShown([&](sondrel::CMainFrame* frame) {
        appframe::testkit::WaitFor([&] { return frame->Children().size() == 4; });
        windows = static_cast<int>(frame->Children().size());
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({Capture("assoc/store.pcap").string()}), 0);
    EXPECT_FALSE(splashOver);
    EXPECT_EQ(windows, 4);  // one connection window per association
}

// Captures past the size at which a libpcap header would read as a data set element (262,154
// bytes), up to over 100 MB: each opens in the parse wizard, in every variant.
TEST_F(OpenByContent, LargeCapturesOpenInTheWizard) {
    testsupport::TempDir dir;
    const std::string echo = testsupport::ReadFile(Capture("assoc/echo.pcap"));
    std::string repeated = echo;
    while (repeated.size() <= 300000) repeated += echo.substr(24);
    testsupport::WriteFile(dir / "large.pcap", repeated);
    std::vector<fs::path> files{dir / "large.pcap"};
    for (const char* fixture : {"capture.snoop", "capture.bepcap", "capture.netmon2"}) {
        // Grown with zeros, as a capture cut off by a full disk leaves it.
        const fs::path grown = dir / fixture;
        fs::copy_file(Capture(std::string("capture/") + fixture), grown);
        fs::resize_file(grown, 100 * 1024 * 1024 + 1);
        files.push_back(grown);
    }
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        appframe::BoxInterceptor boxes;
        QString opened;
        appframe::testkit::OnNextModal<sondrel::CWizParseFile>(
            [&](sondrel::CWizParseFile* wizard) {
                opened = QStringLiteral("wizard");
                wizard->reject();
            },
            20000);
        WhenShown([&](sondrel::CMainFrame* frame) { frame->CommandsMap().Action(57665)->trigger(); });
        Run({file.string()});
        EXPECT_EQ(opened, QStringLiteral("wizard"));
    }
}

TEST_F(OpenByContent, SigtermWhileTheWizardIsOpenEndsTheProgram) {
    bool stillOpen = false;
    appframe::testkit::OnNextModal<sondrel::CWizParseFile>([&](sondrel::CWizParseFile* wizard) {
        QPointer<sondrel::CWizParseFile> alive(wizard);
        std::raise(SIGTERM);
        QTimer::singleShot(3000, [&stillOpen, alive] {
            if (alive && alive->isVisible()) {
                stillOpen = true;
                alive->reject();
            }
        });
    }, 10000);
    bool mainShown = false;
    WhenShown([&](sondrel::CMainFrame* frame) {
        mainShown = true;
        frame->CommandsMap().Action(57665)->trigger();
    });
    EXPECT_EQ(Run({Capture("assoc/echo.pcap").string()}), 0);
    EXPECT_FALSE(stillOpen);
    EXPECT_FALSE(mainShown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A DICOMDIR-like name without a dot and a DICOM data set without preamble named ".cap": each
// opens in a DICOM window from the command line and from File > Open, typed into the real dialog
// (whose default extension must not be forced on a name that exists as it is).
TEST_F(OpenByContent, DicomFilesOpenByTheirContentFromTheCommandLineAndTheOpenDialog) {
    testsupport::TempDir dir;
    fs::copy_file(DicomImage(), dir / "DICOMDIR");
    fs::copy_file(testsupport::SourceDir() / "core/tests/data/dataset/el_def_nometa.dcm", dir / "dataset.cap");
    const QString dicomdir = QString::fromStdString((dir / "DICOMDIR").string());
    const QString dataSet = QString::fromStdString((dir / "dataset.cap").string());
    appframe::BoxInterceptor boxes;
    std::vector<int32_t> templates;
    std::vector<QString> paths;
    WhenShown([&](sondrel::CMainFrame* frame) {
        auto record = [&] {
            appframe::ChildFrame* child = frame->ActiveChild();
            templates.push_back(child != nullptr ? child->GetDocument()->Template()->ResourceId() : 0);
            paths.push_back(child != nullptr ? child->GetDocument()->PathName() : QString());
            for (appframe::ChildFrame* c : frame->Children()) c->close();
            QApplication::processEvents();
        };
        record();  // the command line's file
        // "Open a Dicom File" (default extension "dcm"), then "Open a Capture File": a name typed in.
        for (int32_t command : {32777, 32776}) {
            const QString typed = command == 32777 ? dicomdir : dataSet;
            appframe::testkit::OnNextModal<QFileDialog>([typed](QFileDialog* dialog) {
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (name == nullptr) {
                    dialog->reject();
                    return;
                }
                // A dialog that refuses the name ("... File not found") is given up.
                QTimer::singleShot(1500, dialog, [dialog] {
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
                    if (dialog->isVisible()) dialog->reject();
                });
                // The name as typed (the completer's list would take the keys of each letter).
                name->setFocus();
                name->setText(typed);
                QTest::keyClick(name, Qt::Key_Return);
            });
            frame->CommandsMap().Action(command)->trigger();
            record();
        }
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({dicomdir.toStdString()}), 0);
    EXPECT_EQ(templates, (std::vector<int32_t>{130, 130, 130}));
    EXPECT_EQ(paths, (std::vector<QString>{dicomdir, dicomdir, dataSet}));
    for (const auto& box : boxes.Records()) ADD_FAILURE() << box.text.toStdString();
}

// A file that is neither: the wizard's box says so after "Retrieve file info error!"; a capture
// without any DICOM association says that, and nothing opens.
TEST_F(OpenByContent, FilesThatGiveNothingSayWhy) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "notes.pcap", "This is a text file, not a capture.\n");
    struct Case {
        fs::path file;
        QString said;
    };
    const Case cases[] = {
        {dir / "notes.pcap", QStringLiteral("Retrieve file info error!\n%1 is neither a capture nor a DICOM file.")
                                 .arg(QString::fromStdString((dir / "notes.pcap").string()))},
        {Capture("reassembly/gap.pcap"), QStringLiteral("No DICOM association found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        appframe::BoxInterceptor boxes;
        appframe::testkit::OnNextModal<sondrel::CWizParseFile>(
            [](sondrel::CWizParseFile* wizard) { EnterThroughTheWizard(wizard, nullptr); }, 10000);
        EXPECT_EQ(Run({c.file.string()}), 1);
        QStringList texts;
        for (const auto& box : boxes.Records()) texts << box.text;
        EXPECT_TRUE(texts.contains(c.said)) << texts.join(QStringLiteral(" | ")).toStdString();
    }
}

// Names that are not UTF-8 (Latin-1 bytes, as an older system wrote them) open by their bytes
// from the command line: a DICOM file in its window, a capture in the wizard and its windows.
TEST_F(OpenByContent, NamesThatAreNotUtf8OpenByTheirBytes) {
    testsupport::TempDir dir;
    const std::string dicom = (dir / "M\xfcller.dcm").string();
    const std::string capture = (dir / "Stra\xdf" "e \xe9t\xe9.pcap").string();
    fs::copy_file(DicomImage(), dicom);
    fs::copy_file(Capture("assoc/echo.pcap"), capture);
    appframe::BoxInterceptor boxes;
    std::string opened;
    WhenShown([&](sondrel::CMainFrame* frame) {
        appframe::ChildFrame* child = frame->ActiveChild();
        if (child != nullptr) opened = appframe::PathBytes(child->GetDocument()->PathName());
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({dicom}), 0);
    EXPECT_EQ(opened, dicom);

    appframe::testkit::OnNextModal<sondrel::CWizParseFile>(
        [](sondrel::CWizParseFile* wizard) { EnterThroughTheWizard(wizard, nullptr); }, 10000);
    int windows = 0;
    WhenShown([&](sondrel::CMainFrame* frame) {
        appframe::testkit::WaitFor([&] { return !frame->Children().empty(); });
        windows = static_cast<int>(frame->Children().size());
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({capture}), 0);
    EXPECT_EQ(windows, 1);
    for (const auto& box : boxes.Records()) ADD_FAILURE() << box.text.toStdString();
}

}  // namespace
