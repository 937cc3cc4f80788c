// The capture windows' test fixture: a main frame with the capture document template, the
// settings file (port names from a services file with tabs), the dictionary and the presenters,
// and Open, which runs the parse wizard with a given driver.
#pragma once

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace capwin {

namespace fs = std::filesystem;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

inline fs::path Assoc(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }
inline fs::path Variant(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data/capture" / name; }

class CaptureWindows : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        testsupport::WriteFile(dir_ / "services", "# services\ndicom\t\t104/tcp\nstorage\t11202/tcp\t# a tab before the port\n"
                                                  "finder 11207/tcp\n");
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nPortNameFile=" + (dir_ / "services").string() +
                                         "\nOpenOneConnectionDirectly=1\nSkipErrorMessage=0\nTimeFormat=0\nVerifyDICOM=False\n"
                                         "AutoEncoding=True\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        CCaptureReader::Create();
        RegisterDimseMessagePresenter();
        capture_ = sondrel::AddCaptureTemplate(docs_);
        frame_ = std::make_unique<sondrel::CMainFrame>(docs_, commands_, capture_, capture_);
        docs_.SetHost(frame_.get());
        frame_->resize(1000, 700);
        frame_->show();
    }
    void TearDown() override {
        for (const auto& r : boxes_.Records()) std::printf("box: %s\n", qPrintable(r.text));
        for (appframe::ChildFrame* c : frame_->Children()) c->close();
        WaitFor([] { return false; }, 50);
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    std::vector<sondrel::CChildFrame*> Windows() const {
        std::vector<sondrel::CChildFrame*> out;
        for (QMdiSubWindow* w : frame_->Area()->subWindowList()) {
            if (auto* c = qobject_cast<sondrel::CChildFrame*>(w)) out.push_back(c);
        }
        return out;
    }

    // Opens the capture; the wizard is driven by the function given (or finished with its defaults).
    sondrel::CKelvoZeptDoc* Open(const fs::path& path, std::function<void(sondrel::CWizParseFile*)> drive = {}) {
        if (!drive) {
            drive = [](sondrel::CWizParseFile* w) {
                w->NextButton()->click();
                if (w->isVisible()) w->FinishButton()->click();
            };
        }
        OnNextModal<sondrel::CWizParseFile>(drive);
        return dynamic_cast<sondrel::CKelvoZeptDoc*>(docs_.OpenDocumentFile(QString::fromStdString(path.string())));
    }

    appframe::testkit::TempSettings settings_;  // the find histories go there
    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* capture_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
};

}  // namespace capwin
