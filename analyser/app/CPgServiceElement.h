// The "Service element" page of a connection window: the association as its DIMSE messages,
// each once at its first fragment with its command and data set, among the PDUs that carry no
// message fragment. A message is made as its row alone: its remarks are made when it is shown,
// its elements when it is expanded (let go again when it is collapsed), so that a page of many
// messages costs a row each.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "analyser/capture/TcpConnection.h"
#include "analyser/presentation/AssociationUnits.h"

struct DimseMessage;
struct PduListNode;
struct PresentationState;
class ElementTreeNode;
class RowsOnDemand;

namespace appframe {
class ChildFrame;
}

struct DimseMessage;

namespace sondrel {

class CElementTreeWnd;
class DirectoryUnitCache;
class ElementTreeEditing;

class CPgServiceElement : public QWidget {
    Q_OBJECT
public:
    explicit CPgServiceElement(QWidget* parent = nullptr);
    ~CPgServiceElement() override;
    CElementTreeWnd* Tree() const { return tree_; }

    // Empties the tree for the association's service elements (messages and the PDUs that are
    // not P-DATA-TF, in wire order); FillMessages lists them and adds their rows.
    void ShowMessages(PresentationState& presentation, const PduListNode* pdus, const DimseMessage* messages,
                      const Ipv4Address& acceptorIp, uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat);
    // Adds the rows of at least `least` further units, then more until the clock passes until,
    // in one insertion; true once every unit has its rows.
    bool FillMessages(std::chrono::steady_clock::time_point until, size_t least);
    // The same for an association held as its directory: a row per directory row, listed by
    // FillMessages, each unit's records made again (from `units`) when its row is shown or
    // expanded. KEY (ShowDirectory): a row listed from the directory equals the row the pass
    // over the whole lists listed, and a unit expanded shows the same tree: each is made by the
    // same presenter from the unit made again, with the presentation contexts the pass carried
    // there (those of the A-ASSOCIATE-RQ before it for a PDU, those the pass ends with for a
    // message, as the whole lists' rows expanded after their listing read). The remarks of a
    // message's fragment PDUs, when the directory marks one of them, are read from the whole
    // lists `wholeLists` hands over for a moment (once: those of every marked message are kept).
    using FragmentRemarks =
        std::function<void(const std::function<void(const PduListNode* pdus, const DimseMessage* messages)>& use)>;
    void ShowDirectory(PresentationState& presentation, DirectoryUnitCache& units, const Ipv4Address& acceptorIp,
                       uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat, FragmentRemarks fragmentRemarks);
    // The directory row a top-level row of the tree stands for, or -1 (not listed from a directory).
    int64_t DirectoryRowOf(const ElementTreeNode* row) const;
    void Release();

    // In-place editing, Insert and Delete on the messages' elements; each change marks the
    // window that holds this page.
    ElementTreeEditing* Editing() const { return editing_; }
    // Runs the insert dialog and inserts its element beside or inside the selected one.
    void OnInsertElement();
    // Ends an open edit and writes the messages as they stand into the folder, one stream file
    // per unit; false with failedPath naming the file that could not be written.
    bool ExportEditedData(const PduListNode* pdus, const DimseMessage* messages, const std::string& folder,
                          std::string& failedPath);
    // The message of the unit at the directory row as it stands on this page when it was
    // edited (its block kept), else null.
    const DimseMessage* EditedDirectoryMessage(size_t row) const;

private:
    // The connection window that holds this page, and whether an element of it was edited.
    appframe::ChildFrame* OwnerFrame() const;
    bool ModifiedMark() const;
    // The whole tree of the message, into the presentation's active tree.
    void BuildMessage(const DimseMessage& message, int32_t fromRequestor);
    // The unit at the directory row into the presentation's active tree: whole, or its row.
    void BuildDirectoryUnit(size_t row, int32_t fromRequestor, bool rowOnly);
    // The remarks of the message's fragment PDUs when listed from a directory.
    std::string DirectoryFragmentRemarks(const DimseMessage& message);
    // Whether the directory marks remarks on one of the message's fragment PDUs.
    bool FragmentsMarked(const DimseMessage& message) const;

    CElementTreeWnd* tree_;
    ElementTreeEditing* editing_;
    const PduListNode* pdus_ = nullptr;  // of the association shown
    // What is still to be shown, in wire order (a PDU or a message each), listed as the rows
    // are made; null once every unit has its row.
    std::unique_ptr<AssociationUnitWalk> units_;
    bool started_ = false;
    std::unique_ptr<MessageFragmentRemarks> fragmentRemarks_;
    std::unique_ptr<RowsOnDemand> onDemand_;  // the message rows
    PresentationState* presentation_ = nullptr;
    Ipv4Address acceptorIp_{};
    uint16_t acceptorPort_ = 0;
    int32_t showTimes_ = 0;
    int32_t timeFormat_ = 0;
    // Listed from a directory: its units, the next row to list and the fragments' remarks.
    DirectoryUnitCache* directoryUnits_ = nullptr;
    size_t nextDirectoryRow_ = 0;
    FragmentRemarks directoryRemarks_;
    // The remarks of the marked messages, by their first fragment's PDU place and PDV index;
    // read once from the whole lists.
    bool fragmentRemarksRead_ = false;
    std::unordered_map<uint64_t, std::string> markedRemarks_;
};

}  // namespace sondrel
