// The program's window: the four pages, the command buttons in a column at the right, the status
// line along the bottom, and the engine, run on one worker thread per Anonymize. While it runs
// only Cancel is enabled and the sheet cannot be closed; every close while idle saves the pages.
//
//   CMainSheet sheet("Veshmar", nullptr, 0, store->GetPath());
//   sheet.exec();
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "appframe/QueuedCall.h"
#include "deidentify/engine/run/CAnonymizer.h"

class CDialogConfig;
class CHoverButton;
class CPagePixel;
class CPageSys;
class CVeshmarDlg;
class QLabel;
namespace appframe {
class PropertySheet;
}

class CMainSheet : public QDialog {
    Q_OBJECT
public:
    // defaultSettingsFile: the program's own settings file, which "Import Template" may replace.
    CMainSheet(const QString& caption, QWidget* parent, int firstPage, std::string defaultSettingsFile);
    ~CMainSheet() override;

    // Saves the path, element, pixel and system pages in this order; the first non-zero code.
    int32_t SaveAllPages();
    void ReloadPages();
    void EnableControls(bool busy);
    bool IsRunning() const { return running_; }
    std::string RunLogPath() const { return engine_.RunLogPath(); }
    CAnonymizer& Engine() { return engine_; }
    appframe::PropertySheet* Pages() const { return pages_; }
    QString StatusText() const;

    void OnAnonymize();
    void OnCancelRun();
    void OnCloseButton();
    void OnHelpButton();
    void OnExportMap();
    void OnImportMap();
    void OnImportTemplate();
    void OnExportTemplate();

    // Runs on the worker when the run announces the first file it writes, before that file is done.
    void SetFirstFileHook(std::function<void()> hook);

    CVeshmarDlg* pathPage;
    CDialogConfig* elementPage;
    CPagePixel* pixelPage;
    CPageSys* sysPage;

    CHoverButton* closeButton;
    CHoverButton* helpButton;
    CHoverButton* exportMapButton;
    CHoverButton* importMapButton;
    CHoverButton* exportTemplateButton;
    CHoverButton* importTemplateButton;
    CHoverButton* cancelButton;
    CHoverButton* anonymizeButton;
    QLabel* status;

    void done(int result) override;

private:
    class Reporter;
    void RunWorker();
    void RunFinished(const std::string& summary);
    void SetStatus(const std::string& text);
    // The latest status text the run posted.
    void ShowPostedStatus();
    void OpenPageHelp();

    std::string defaultSettingsFile_;
    appframe::GuardedReceiver receiver_{this};
    appframe::PropertySheet* pages_ = nullptr;
    std::unique_ptr<Reporter> reporter_;
    std::atomic<int> cancel_{0};
    bool running_ = false;
    bool closeAfterRun_ = false;  // a shutdown came during the run
    std::thread worker_;
    CAnonymizer engine_;
};
