// The monitor: owns the entity list, one row per entity in the list control, two timers per
// started entity (the ping profile's interval starts ping jobs, the C-ECHO profile's C-ECHO
// jobs; a job of the entity still running is not started again); scores, shows and logs each
// result, and carries out the "&Edit AEs" commands.
#pragma once

#include <QAction>
#include <QLabel>
#include <QStringList>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "appframe/QueuedCall.h"
#include "pacswatch/app/CAEListCtrl.h"
#include "pacswatch/app/CAERecord.h"
#include "pacswatch/probe/CEchoJobList.h"
#include "pacswatch/probe/CPingJobList.h"

class CAEDlg;

class CMonitorWnd : public QWidget {
    Q_OBJECT
public:
    explicit CMonitorWnd(const std::filesystem::path& listFile, QWidget* parent = nullptr);
    ~CMonitorWnd() override;  // stops, wakes and joins every job first

    // Reads the list file, fills the list and starts the entities stored as started.
    void InitList();

    // Commands.
    QAction* actStart = nullptr;
    QAction* actStop = nullptr;
    QAction* actInsert = nullptr;
    QAction* actDelete = nullptr;
    QAction* actModify = nullptr;
    QAction* actMoveUp = nullptr;
    QAction* actMoveDown = nullptr;
    QAction* actOption = nullptr;
    QAction* actHelpTopic = nullptr;
    void SetEditMenu(QMenu* menu) { editMenu_ = menu; }
    QMenu* EditMenu() const { return editMenu_; }
    void UpdateCommands();

    void OnStart();
    void OnStop();
    void OnInsert();
    void OnDelete();
    void OnModify();
    void OnMoveUp();
    void OnMoveDown();
    void OnOption();
    void OnHelpTopic();

    void PingNow(int row, bool onlyIfStarted);
    void EchoNow(int row);
    void ShowHistory(int row);
    void StartEntity(int row, bool onlyIfStarted);
    void StopEntity(int row);

    void OnPingResult(CProbeResult result);
    void OnEchoResult(CProbeResult result);

    std::vector<CAEListCtrl::RowCells> GetRowCells() const { return list_->GetRowCells(); }
    CAEListCtrl* List() { return list_; }
    const std::vector<CAERecord>& Entities() const { return entities_; }
    // Probe jobs launched and not yet deleted (a finished job goes at a later launch).
    size_t ProbeJobCount() const { return pingJobs_.Count() + echoJobs_.Count(); }

    // Where the status text and the indicator's repaint go (set by the frame and start-up).
    std::function<void(const QString&)> statusSink;
    std::function<void()> indicatorRepaint;
    void ShowStatus(const QString& text);
    // A notice about the program as a whole: added to the notice lines above the list (the
    // latest 20 are kept) and written to the event log (as an error when `problem`).
    void ShowNotice(const QString& text, bool problem = true);
    QStringList Notices() const { return notices_; }

    // Job bodies whose results were handed over on a thread other than the window's.
    static int ResultsPostedOffWindowThread();
    // Lets a test see the AE dialog before it runs (fills it, presses its buttons).
    static std::function<void(CAEDlg&)> aeDialogHook;

    void SaveAEList();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int RowOf(const ProbeGuid& guid) const;
    void InsertRow(int index, const CAERecord& entity);
    void SetRowTexts(int row, const CAERecord& entity);
    void SetRowColours(int row, bool started);
    void SetNotMonitored(int row);
    void SetAddressNotValid(int row);
    void ShowProbeResult(int row, const CAERecord& entity, const CProbeResult& result, ProbeKind kind);
    void StartPingJob(const CAERecord& entity);
    void StartEchoJob(const CAERecord& entity);
    uint32_t NewTimer(int32_t probeInterval);
    void StartTimer(CAERecord& entity);
    void KillTimer(CAERecord& entity);
    void OnTimer(uint32_t id);
    void OnResult(CProbeResult result, ProbeKind kind);
    void SetColumnWidths(int width, int narrower);
    bool RunAEDialog(CAEDlg& dialog, bool checkResponses);

    std::filesystem::path listFile_;
    CAEListCtrl* list_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    QStringList notices_;
    bool pingPermissionNoticed_ = false;
    bool logsFailing_ = false;  // the last session log line could not be written
    std::vector<CAERecord> entities_;
    std::map<uint32_t, QTimer*> timers_;
    uint32_t timerCounter_ = 1;
    CPingJobList pingJobs_;
    CEchoJobList echoJobs_;
    appframe::GuardedReceiver receiver_{this};
};
