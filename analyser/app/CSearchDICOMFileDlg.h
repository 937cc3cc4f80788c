// "Search DICOM files": a look-in folder, a list of criteria (tag mask and value), result
// columns of chosen tags, and the hits of a search that runs on a worker (FileSearchJob). The
// hits arrive in batches and go into the list a bounded number per turn of the event loop, so
// that the window answers and Cancel takes effect while a search of many files runs; the worker
// waits while a bounded number of hits is on the way to the list. Hits
// open in Sondrel's DICOM file windows or in the picture and SR viewers; the list goes to the
// clipboard as text. Criteria, columns and the look-in text are kept in the INI file, written at
// every search start. Close only hides the dialog; while it searches the program stays open.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "analyser/app/CMainFrame.h"
#include "analyser/app/FileSearchJob.h"
#include "analyser/app/RowsAheadBound.h"
#include "appframe/QueuedCall.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace appframe {
class CompletionHook;
}

namespace sondrel {

class CColMarkList;

class CSearchDICOMFileDlg : public QDialog, public SearchTool {
    Q_OBJECT
public:
    // Escape (and Close) while the worker runs closes nothing: the search would go on unseen.
    void reject() override;
    // open opens one path in a DICOM file window.
    explicit CSearchDICOMFileDlg(QWidget* parent = nullptr, std::function<void(const QString&)> open = {});
    ~CSearchDICOMFileDlg() override;

    // SearchTool
    bool IsSearching() const override { return running_; }
    // Cancels the search and asks for the shutdown again once it has ended.
    void StopSearch() override;

    void OnSearch();
    void OnCancelSearch();
    void OnBrowseFolder();
    void OnAddCriterion();
    void OnUpdateCriterion();
    void OnDeleteCriterion();
    void OnCriteriaClick();
    void OnAddColumn();
    void OnDeleteColumn();
    void OnOpenFiles();
    void OnOpenImage();
    void OnOpenSR();
    void OnToClipboard();
    void OnResultDoubleClick(const QModelIndex& index);

    // The controls, for tests.
    QLineEdit* LookIn() const { return lookIn_; }
    QComboBox* CriteriaTag() const { return criteriaTag_; }
    QLineEdit* ValueEdit() const { return value_; }
    QTreeWidget* CriteriaList() const { return criteria_; }
    CColMarkList* ResultList() const { return results_; }
    QComboBox* ResultTag() const { return resultTag_; }
    QCheckBox* MatchCase() const { return matchCase_; }
    QCheckBox* WholeWord() const { return wholeWord_; }
    QPushButton* SearchButton() const { return search_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* StatusLine() const { return status_; }
    QLabel* CountsLabel() const { return counts_; }
    QLabel* TimeLabel() const { return time_; }
    const std::vector<uint32_t>& ResultTags() const { return resultTags_; }

    // The dictionary name of a tag text read as "%x" (at most 63 characters; empty when unknown).
    static QString TagName(const QString& tagText);

protected:
    void closeEvent(QCloseEvent* event) override;


private:
    class Events;
    void LoadCriteria();
    void LoadResultColumns();
    void SaveSettings();
    void SetControlsEnabled(bool enabled);
    void OnProgress(uint64_t matched, uint64_t examined);
    void OnRows(std::vector<FileSearchRow> rows);
    // Puts waiting hits into the list, at most a turn's worth; schedules the rest.
    void AddWaitingRows();
    // Widens each column to the widest text of its rows [first, end) when it is wider than any
    // before (up to the fitted limit).
    void WidenColumnsFor(int first, int end);
    void OnSearchEnded();
    void FinishSearch();
    void ShowSelectionCount();
    std::vector<int> SelectedRows() const;
    QString RowPath(int row) const;
    void OpenInViewer(bool picture);
    void ShowTenFileMessage(int selected);
    QWidget* Control(int id) const;

    std::function<void(const QString&)> open_;
    QLineEdit* lookIn_;
    QComboBox* criteriaTag_;
    QLineEdit* value_;
    QTreeWidget* criteria_;
    CColMarkList* results_;
    QComboBox* resultTag_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QPushButton* search_;
    QPushButton* cancel_;
    QLabel* status_;
    QLabel* counts_;
    QLabel* time_;
    appframe::CompletionHook* criteriaCompletion_;
    appframe::CompletionHook* resultCompletion_;
    std::vector<std::pair<int, QWidget*>> controls_;

    std::vector<uint32_t> resultTags_;
    int32_t matchCaseFlag_ = 0;
    int32_t wholeWordFlag_ = 0;
    bool running_ = false;
    bool cancelled_ = false;  // the running search was asked to stop
    bool closePending_ = false;
    std::deque<FileSearchRow> waitingRows_;  // hits received, not in the list yet
    std::shared_ptr<RowsAheadBound> rowsAhead_;  // the hits of this search on the way to the list
    bool addScheduled_ = false;
    bool endReceived_ = false;               // the worker has ended; FinishSearch once the hits are in
    std::vector<int> widestText_;            // per column, the widest text fitted so far
    int64_t startTime_ = 0;
    std::stop_source stop_;
    std::unique_ptr<Events> events_;
    std::thread worker_;
    appframe::GuardedReceiver guard_{this};
};

}  // namespace sondrel
