// The "Service element" page of a connection window: the association as its DIMSE messages,
// each once at its first fragment with its command and data set, among the PDUs that carry no
// message fragment. A message is made as its row alone: its remarks are made when it is shown,
// its elements when it is expanded (let go again when it is collapsed), so that a page of many
// messages costs a row each.
#pragma once

#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

#include <cstdint>
#include <string>

#include "analyser/capture/TcpConnection.h"
#include "analyser/presentation/AssociationUnits.h"

struct DimseMessage;
struct PduListNode;
struct PresentationState;
class RowsOnDemand;

namespace appframe {
class ChildFrame;
}

struct DimseMessage;

namespace sondrel {

class CElementTreeWnd;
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

private:
    // The connection window that holds this page, and whether an element of it was edited.
    appframe::ChildFrame* OwnerFrame() const;
    bool ModifiedMark() const;
    // The whole tree of the message, into the presentation's active tree.
    void BuildMessage(const DimseMessage& message, int32_t fromRequestor);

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
};

}  // namespace sondrel
