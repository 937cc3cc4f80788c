// A connection window: one association of a capture document in five tabs ("PDU", "Service
// element", "Simulator-SCU", "Simulator-SCP", "Statistics"), with the association's endpoints,
// its own text encoding and the modified mark of edited service elements.
#pragma once

#include <QPointer>
#include <QString>
#include <QTabWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/app/CMainFrame.h"
#include "analyser/capture/TcpConnection.h"
#include "analyser/presentation/PresentationState.h"
#include "appframe/ChildFrame.h"

class AssociationDirectory;
class CCapturedAssociation;
class QLabel;

namespace sondrel {

class CKelvoZeptDoc;
class CPgPDU;
class CPgServiceElement;
class CPgSimulatorSCP;
class CPgSimulatorSCU;
class CPgStatistics;
class DirectoryUnitCache;

// The sheet of a connection window: the five pages as tabs.
class CModelessPpsh : public QTabWidget {
    Q_OBJECT
public:
    explicit CModelessPpsh(QWidget* parent = nullptr);
    CPgPDU* PduPage() const { return pdu_; }
    CPgServiceElement* ServiceElementPage() const { return serviceElement_; }
    CPgSimulatorSCU* ScuPage() const { return scu_; }
    CPgSimulatorSCP* ScpPage() const { return scp_; }
    CPgStatistics* StatisticsPage() const { return statistics_; }

private:
    CPgPDU* pdu_;
    CPgServiceElement* serviceElement_;
    CPgSimulatorSCU* scu_;
    CPgSimulatorSCP* scp_;
    CPgStatistics* statistics_;
};

// "   %s:%u <--> %s:%u" of the requestor's and the acceptor's address and port (the window
// title shows it without the line end the header text carries).
QString ConnectionHeader(const TcpConnection& connection);

class CChildFrame : public appframe::ChildFrame, public FindNextTarget, public ThreadOwner {
    Q_OBJECT
public:
    CChildFrame(CKelvoZeptDoc* document, CModelessPpsh* sheet);
    ~CChildFrame() override;

    // Shows association index of the document, holding its records while the window shows it.
    // When they cannot be had (the capture changed on disk, its record cannot be read back) the
    // line above the pages says why and the pages stay empty.
    void LoadAssociation(CKelvoZeptDoc* document, int index);
    // The pages let go of the displayed records and the window of the association's hold
    // (before the document frees the association; closing the window does the same).
    void ReleasePages();
    // Asks the simulator pages' threads to stop (the program's shutdown).
    void StopThreads() override;
    void FindNext(const FindRequest& request) override;
    int64_t FindSteps(const FindRequest& request, int64_t steps) override;
    // Whether the service-element and PDU pages hold every row of the association (they fill
    // over turns of the event loop).
    bool PagesFilled() const { return pagesFilled_; }

    CModelessPpsh* Sheet() const { return sheet_; }
    CPgSimulatorSCU* ScuPage() const { return sheet_->ScuPage(); }
    CPgSimulatorSCP* ScpPage() const { return sheet_->ScpPage(); }
    int AssociationIndex() const { return index_; }
    int FrameNumber() const { return frameNumber_; }
    const std::string& CharacterSet() const { return characterSet_; }
    bool AutoEncoding() const { return autoEncoding_; }
    int32_t EncodingCommand() const { return encodingCommand_; }
    // One of the encoding commands 40004-40015: the frame's character set, then a repaint.
    void OnEncoding(int32_t command);
    // Report: the association as a UTF-16 text report into a file the user picks, from the PDU
    // page as PDUs, else as PDUs and messages.
    void OnReport();
    // DVT scripts: "<address>_<port>.ds" of the acceptor and of the requestor in a folder the
    // user picks, with their value files beside them.
    void OnExportDvtScript();
    // MergeDPM user information: a file the user names, with the fields of "User Information".
    void OnExportMergeDpm();
    // Export Data: the bursts of both sides as stream files in a folder the user picks.
    void OnExportData();
    // Export Edited Data: the service elements as they stand now, as stream files.
    void OnExportEditedData();
    // Shows the line that says the capture file changed on disk, when it did; whether it shows.
    bool ShowCaptureChanged();
    QLabel* CaptureChangedLine() const { return captureChanged_; }
    // The whole lists for an action (an export, the pages that walk them): those held, or, for an
    // association shown from its directory, loaded now; each non-null one is matched by
    // EndWholeHold, which lets loaded ones go again. Null when they cannot be had (the line
    // above the pages says why).
    const CCapturedAssociation* HoldWhole(CKelvoZeptDoc** document = nullptr);
    void EndWholeHold();
    // Whether the association is shown from its directory, and its units made again.
    bool ShownFromDirectory() const { return directory_ != nullptr; }
    DirectoryUnitCache* DirectoryUnits() const { return directoryUnits_.get(); }

private:
    // The association shown, or null.
    const CCapturedAssociation* Association(CKelvoZeptDoc** document = nullptr) const;
    // Whether an association is shown (its whole lists or its directory).
    bool Showing() const { return held_ != nullptr || directory_ != nullptr; }
    // Shown from a directory: the pages that walk the whole lists (PDU, simulators, statistics)
    // have them while one of them is the page shown, and let them go when the user leaves them.
    void PageChanged();
    // The connection of the association shown.
    const TcpConnection* ShownConnection() const;
    void ShowPagesOfWholeLists(CCapturedAssociation* association);
    // Shows the association from its directory (held by the caller for the window).
    void LoadDirectory(CKelvoZeptDoc* document, AssociationDirectory& directory, const TcpConnection& c);
    // The connection's endpoints, the presentation's settings and the header, as both loads take them.
    void TakeConnection(const TcpConnection& c);
    void ShowWriteError(const QString& path);
    // After an export: the line and a box when the capture file changed under it.
    void TellIfCaptureChanged();
    // The requestor's and the acceptor's address and port in the main frame's connection panes.
    void ShowConnectionPanes();
    // Adds rows to the service-element and PDU pages until they are whole, over turns of the
    // event loop (at least `least` units in this one).
    void FillPages(size_t least);

    CModelessPpsh* sheet_;
    int index_ = -1;
    QPointer<CKelvoZeptDoc> document_;
    CCapturedAssociation* held_ = nullptr;  // the document's, held while shown
    // An association shown from its directory (AssociationStore::HeldAsDirectory): the
    // directory, its connection and the units the service-element page made again; held_ then
    // holds the whole lists only while a page or an action walks them (wholeHolds_).
    AssociationDirectory* directory_ = nullptr;
    const TcpConnection* directoryConnection_ = nullptr;
    std::unique_ptr<DirectoryUnitCache> directoryUnits_;
    int wholeHolds_ = 0;
    bool pagesHoldWhole_ = false;
    Ipv4Address acceptorIp_{};
    Ipv4Address requestorIp_{};
    uint16_t acceptorPort_ = 0;
    std::string characterSet_;
    bool autoEncoding_ = false;
    int32_t encodingCommand_ = 40011;
    int frameNumber_;
    PresentationState presentation_;
    bool pagesFilled_ = false;
    QLabel* captureChanged_ = nullptr;
};

// The connection windows in the order they were made; a closed window's entry is null. Window
// thread only.
const std::vector<CChildFrame*>& ChildFrames();
// Whether the window is open.
bool IsChildFrame(const void* frame);

}  // namespace sondrel
