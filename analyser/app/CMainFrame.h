// The analyser's main window: toolbar, the 15 status-bar panes, dropped files opened by the DICOM
// or the capture template, find requests passed to the active child, results of the live parse
// thread opened as an unnamed capture document, and the shutdown that the launch pad or SIGTERM
// asks for.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "analyser/app/TreeFinder.h"
#include "analyser/capture/EngineEvents.h"
#include "appframe/MdiFrame.h"
#include "appframe/QueuedCall.h"

class QLabel;
class QTimer;

namespace appframe {
class DocTemplate;
}

namespace sondrel {

class CFindDlg;

// What the find dialog asks for.
using FindRequest = FindQuery;

// Child windows (or their views) that can search their trees: they pass the request to their
// tree window's FindNext (CElementTreeWnd).
class FindNextTarget {
public:
    virtual ~FindNextTarget() = default;
    virtual void FindNext(const FindRequest& request) = 0;
    // Up to `steps` steps at once, the hit of the last one shown (the one as many single steps
    // show); returns the steps taken, all of them when the pass ended. One step by default.
    virtual int64_t FindSteps(const FindRequest& request, int64_t steps) {
        (void)steps;
        FindNext(request);
        return 1;
    }
};

// The commands of the find: Ctrl+F shows the find dialog, F3 searches again with its fields.
inline constexpr int32_t kIdFind = 32789, kIdFindNext = 32794;

// Child windows that run worker threads; the shutdown stops them first.
class ThreadOwner {
public:
    virtual ~ThreadOwner() = default;
    virtual void StopThreads() = 0;
};

// The file search, a tool dialog of the frame: while it searches, the program stays open.
class SearchTool {
public:
    virtual ~SearchTool() = default;
    virtual bool IsSearching() const = 0;
    // Asks the search to stop. When it has stopped, the tool asks for the shutdown again if the
    // frame has a shutdown pending, else closes the frame (File > Exit during a search).
    virtual void StopSearch() = 0;
};

class CMainFrame : public appframe::MdiFrame {
    Q_OBJECT
public:
    CMainFrame(appframe::DocManager& documents, appframe::CommandMap& commands, appframe::DocTemplate* captureTemplate,
               appframe::DocTemplate* dicomTemplate);
    ~CMainFrame() override;

    // The drop rule: a file whose content is DICOM (as every other route judges it) opens as
    // DICOM, anything else through the capture template.
    void OnDropFiles(const QStringList& paths) override;
    static bool LooksLikeDicom(const QString& path);

    // Passes a find request to the active child when it can search.
    void FindNext(const FindRequest& request);
    // Find (Ctrl+F): the one find dialog, made on first use, shown. Find Next (F3): a search with
    // the dialog's last fields, or Find when there is no dialog yet.
    void OnFind();
    void OnFindNext();
    // The find dialog, or null before the first Find.
    CFindDlg* FindDialog() const;
    // Whether the active child can search.
    bool CanFind() const;
    // The presses of Find Next (Return in the find dialog, F3): counted, and run in the next turn
    // of the event loop as one run of as many steps (the KEY of a press is its request: a press
    // with other fields first runs the presses before it). A run takes steps for a slice of
    // time, repaints, and goes on in the next turn until the count is done; the shutdown drops
    // what is left.
    void QueueFindNext(const FindRequest& request);
    bool FindStepsPending() const { return pendingFindSteps_ > 0 || findRunning_; }
    int64_t PendingFindSteps() const { return pendingFindSteps_; }
    // Opens the live parse thread's results as an unnamed capture document.
    void OnParseResults();
    // The shutdown asked for from outside: a running file search is stopped and shown, and the
    // shutdown waits for it; otherwise stop workers, end the program's boxes and the current modal
    // dialog, then close.
    void ShutDown();
    bool ClosePending() const { return closePending_; }
    // The key of the file-search tool dialog (a SearchTool).
    static QString FileSearchKey() { return QStringLiteral("FindDicomFiles"); }

    // The events side the live parse thread reports to: each call posts a copy to this window.
    class ParseEvents : public capture::EngineEvents {
    public:
        explicit ParseEvents(appframe::GuardedReceiver::Handle frame) : frame_(std::move(frame)) {}
        void Status(std::string text) override;
        void Progress(uint64_t done, uint64_t total) override;
        void Results(capture::JobResult result) override;

    private:
        appframe::GuardedReceiver::Handle frame_;
    };
    appframe::GuardedReceiver::Handle Handle() const { return guard_.GetHandle(); }
    void SetMessageText(const QString& text);
    QString MessageText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void RunPendingFind();
    // The active child, or its view, when it can search; else null.
    FindNextTarget* ActiveFindTarget() const;
    void CreateToolBar();
    void CreatePanes();
    // The file-search dialog while its search runs, else null.
    SearchTool* RunningSearch() const;

    appframe::DocTemplate* capture_;
    appframe::DocTemplate* dicom_;
    QLabel* message_ = nullptr;
    bool closePending_ = false;
    FindRequest pendingFind_;
    int64_t pendingFindSteps_ = 0;
    bool findRunning_ = false;
    QTimer* findTimer_ = nullptr;
    appframe::GuardedReceiver guard_{this};
};

}  // namespace sondrel
