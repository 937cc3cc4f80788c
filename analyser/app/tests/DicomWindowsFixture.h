// The DICOM file windows' test fixture: a main frame with the DICOM document template and its
// commands, the settings and the dictionary; Open copies a fixture file into the test's folder
// and opens it; EditRow edits a content cell by double click and keys.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/WindowApp.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace dicomwin {

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;
using sondrel::ElementItemModel;

inline fs::path Fixture(const std::string& name) { return testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name; }
inline std::string Program() { return (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string(); }

class DicomWindows : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nVerifyDICOM=False\nAutoEncoding=True\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        dicom_ = docs_.AddTemplate(std::make_unique<appframe::DocTemplate>(
            130, QString::fromLatin1(sondrel::kDicomDocString), [] { return new sondrel::CDicomDoc; }, sondrel::MakeDicomView,
            sondrel::MakeDicomFrame));
        frame_ = std::make_unique<sondrel::CMainFrame>(docs_, commands_, dicom_, dicom_);
        docs_.SetHost(frame_.get());
        sondrel::AddDicomCommands(commands_);
        commands_.SetRoute([this] { return frame_->Route(); });
        frame_->resize(1000, 700);
        frame_->show();
    }
    void TearDown() override {
        if (interceptor_) {
            for (const auto& r : boxes_.Records()) std::printf("box: %s | %s\n", qPrintable(r.caption), qPrintable(r.text));
        }
        for (sondrel::CDicomFrame* w : Windows()) {
            w->DicomView()->SetModified(false);
            w->close();
        }
        WaitFor([] { return false; }, 50);
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    std::vector<sondrel::CDicomFrame*> Windows() const {
        std::vector<sondrel::CDicomFrame*> out;
        for (QMdiSubWindow* w : frame_->Area()->subWindowList()) {
            if (auto* c = qobject_cast<sondrel::CDicomFrame*>(w)) out.push_back(c);
        }
        return out;
    }

    // Closes the window and lets its document go.
    void CloseAndWait(QWidget* w) {
        w->close();
        WaitGone();
    }
    void WaitGone() {
        WaitFor([this] { return Windows().empty() && dicom_->Documents().isEmpty(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Copies the fixture into the test's folder and opens it.
    sondrel::CDicomFrame* Open(const std::string& name) {
        const fs::path copy = dir_ / name;
        fs::copy_file(Fixture(name), copy, fs::copy_options::overwrite_existing);
        if (docs_.OpenDocumentFile(QString::fromStdString(copy.string())) == nullptr) return nullptr;
        return qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild());
    }

    static QModelIndex RowOfTag(sondrel::CElementTreeWnd* tree, const QString& tag, const QModelIndex& parent = QModelIndex()) {
        ElementItemModel& model = tree->Model();
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            if (model.data(index).toString().startsWith(tag)) return index;
        }
        return QModelIndex();
    }
    static QModelIndex ChildNamed(sondrel::CElementTreeWnd* tree, const QModelIndex& parent, const QString& label) {
        ElementItemModel& model = tree->Model();
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            if (model.data(index).toString() == label) return index;
        }
        return QModelIndex();
    }

    // How an edit is started: a double click on the content cell, or F2 or Return on the row.
    enum class StartBy { DoubleClick, F2, Return };

    // Starts an edit of the row's content and types the text, then Enter (or Escape).
    static void EditRow(sondrel::CElementTreeWnd* tree, const QModelIndex& row, const QString& text, bool enter = true,
                        StartBy start = StartBy::DoubleClick) {
        tree->scrollTo(row);
        const QModelIndex cell = row.siblingAtColumn(2);
        const QRect rect = tree->visualRect(cell);
        if (start == StartBy::DoubleClick) {
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        } else {
            tree->setCurrentIndex(row);
            tree->setFocus();
            QTest::keyClick(tree, start == StartBy::F2 ? Qt::Key_F2 : Qt::Key_Return);
        }
        QLineEdit* edit = nullptr;
        for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>(QStringLiteral("edit99"))) {
            if (e->isVisible()) edit = e;
        }
        ASSERT_NE(edit, nullptr);
        ASSERT_TRUE(edit->isVisible());
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, enter ? Qt::Key_Return : Qt::Key_Escape);
    }

    // dcmdump's lines of a file without its group lengths.
    static std::vector<std::string> DumpLines(const fs::path& file) {
        const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-Un", "+L", file.string()});
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        std::string text;
        while (std::getline(in, text)) {
            if (text.find("GroupLength") != std::string::npos || text.rfind("#", 0) == 0 || text.empty()) continue;
            lines.push_back(text);
        }
        return lines;
    }
    // The lines of a not in b.
    static std::vector<std::string> Minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::vector<std::string> out;
        for (const std::string& line : a) {
            if (std::find(b.begin(), b.end(), line) == b.end()) out.push_back(line);
        }
        return out;
    }

    // Boxes are recorded and answered; a test that shows a real box resets the interceptor (and
    // then uses boxes_ no more).
    std::optional<appframe::BoxInterceptor> interceptor_{std::in_place};
    appframe::BoxInterceptor& boxes_ = *interceptor_;
    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* dicom_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
};

}  // namespace dicomwin
