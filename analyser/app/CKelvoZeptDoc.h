// The capture document: the TCP connections read from one capture file (through the parse
// wizard), from a folder of stream files (Import Data) or handed over by the live parse thread,
// and the associations extracted from them. Each association is shown by its own connection
// window: on Open the first kWindowsOnOpen open, one per event-loop turn so that the main window
// answers between them; a document with more lists them all in its association list, from which
// the user opens the others. The document owns all of it (the list too) and frees it when it
// closes, giving the freed memory back to the system.
//
// A capture file's read hands the connections it is done with on to a temporary file
// (ClosedConnections.h), and the document keeps of each association only its row and its key
// (AssociationStore): the records of an association are extracted again when a window (or a
// statistics report) needs them and let go when none does.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "analyser/app/AssociationStore.h"
#include "analyser/capture/TcpConnection.h"
#include "analyser/statistics/StatisticsPageLogic.h"
#include "appframe/Document.h"

class CCapturedAssociation;

namespace sondrel {

class CAssociationListDlg;
class CChildFrame;

class CKelvoZeptDoc : public appframe::Document {
    Q_OBJECT
public:
    CKelvoZeptDoc();
    ~CKelvoZeptDoc() override;

    // A capture file through the parse wizard; false when it is cancelled, nothing can be read,
    // "Errors" is not answered with OK or no association is left.
    bool OnOpenDocument(const QString& path) override;
    // Unnamed: results of the live parse thread when the dynamic-open flag is set (it is cleared
    // and every analysed association taken), else an import.
    bool OnNewDocument() override;
    // Import Data: the stream files of the application's import folder (taken once) or of a
    // folder the user picks, as one association; false when nothing could be read or the
    // extraction's "Errors" are not answered with OK.
    bool OnImport();

    bool IsDynamic() const { return dynamic_; }
    // The associations: a row each, and the records of those held.
    size_t AssociationCount() const { return store_.size(); }
    const AssociationStore& Associations() const { return store_; }
    const TcpConnectionArray& Connections() const { return connections_; }
    // The association with its records for a window, loaded when it is not; null when it cannot
    // be had (`failure` says why: kCaptureChangedText when the capture changed on disk). Each
    // hold is matched by LetGoAssociation; the last lets the records go.
    CCapturedAssociation* HoldAssociation(int index, std::string* failure = nullptr);
    void LetGoAssociation(int index);
    // The directory of an association held as one (AssociationStore::HeldAsDirectory); each hold
    // is matched by LetGoDirectory.
    AssociationStore::DirectoryHold HoldDirectory(int index, std::string* failure = nullptr);
    void LetGoDirectory(int index);
    // The associations as the statistics pages read them.
    statistics::AssociationSource* StatisticsSource() const { return statisticsSource_.get(); }
    // The peers the statistics pages list, with their saved reports (removed with the document).
    statistics::PeerEndpointMap& PeerEndpoints() { return peers_; }
    // The document's own title: the capture file's full path, "Imported: <folder>" or "Dynamic:".
    const QString& OwnTitle() const { return ownTitle_; }
    int32_t TimeFormat() const { return timeFormat_; }
    int32_t ShowTimes() const { return showTimes_; }

    // How many connection windows Open shows at most; the others are opened from the list.
    static constexpr int kWindowsOnOpen = 16;

    // Called by the frame factory for each new connection window: the window loads the
    // association asked for (the first for the framework's window); after the first, the windows
    // of the next associations up to kWindowsOnOpen follow, one per event-loop turn, and the
    // association list when there are more.
    void AttachFrame(CChildFrame* frame);
    // Opens the windows of the associations (0-based indices), one per event-loop turn, or
    // brings forward those already open; each becomes the active window in turn. More than
    // kWindowsAtOnce new windows are opened only when the user says so to a question that gives
    // their number and the memory they may take; false when they are not opened.
    bool OpenAssociations(const std::vector<int>& indices);
    static constexpr int kWindowsAtOnce = 16;
    // The window that shows the association, or null.
    CChildFrame* FrameOfAssociation(int index) const;
    // Shows the association list (made on first use) and brings it forward.
    void ShowAssociationList();
    // The association list, or null when the document has not made one.
    CAssociationListDlg* AssociationList() const;

protected:
    // The window's title number is its association's number when the document has several.
    int WindowNumberOf(const appframe::ChildFrame* frame, int position) const override;

private:
    struct PendingWindow {
        int index;
        bool activate;
    };
    // Extracts the associations of the selected connections; errors collects the defects.
    // False when the user cancelled (what was extracted until then is kept).
    bool ExtractSelected(const std::vector<size_t>& selection, int32_t skipErrors, std::string& errors);
    // Frees every association and connection and forgets the registrations, in the closing order.
    void FreeAll();
    // Shows the extraction's remarks (when there are any) in the Errors dialog; Cancel there, or
    // nothing extracted, frees everything and gives false.
    bool KeepExtracted(const std::string& errors);
    // A loaded association's segments and bursts are listed for the simulator pages while it is
    // loaded.
    void Register(CCapturedAssociation& association);
    void Unregister(CCapturedAssociation& association);
    // Opens (or brings forward) the first waiting window and schedules the next turn.
    void OpenNextPending();
    void SchedulePending();
    CChildFrame* MakeFrame(int index);

    bool dynamic_ = false;
    int32_t timeFormat_ = 0;
    int32_t showTimes_ = 1;
    QString ownTitle_;
    TcpConnectionArray connections_;
    AssociationStore store_{connections_};
    std::unique_ptr<statistics::AssociationSource> statisticsSource_;
    statistics::PeerEndpointMap peers_;
    int attached_ = 0;
    int loadNext_ = -1;  // the association the window being made loads
    std::deque<PendingWindow> pending_;
    bool pendingScheduled_ = false;
    QPointer<CAssociationListDlg> list_;
};

// The first value of [General] key as an int, or fallback when it is missing.
int32_t ReadGeneralInt(const char* key, int32_t fallback);

}  // namespace sondrel
