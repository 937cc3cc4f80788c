// The "PDU" page of a connection window: every PDU of the association as a tree of its fields.
// A P-DATA-TF shows its row with its remarks at once; its fields and PDVs are made when it is
// expanded and let go when it is collapsed, so the page's memory follows what it shows.
#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "analyser/capture/TcpConnection.h"

struct PduListNode;
struct PresentationState;
class ElementTreeNode;

namespace sondrel {

class CElementTreeWnd;

class CPgPDU : public QWidget {
    Q_OBJECT
public:
    explicit CPgPDU(QWidget* parent = nullptr);
    CElementTreeWnd* Tree() const { return tree_; }

    // Empties the tree for every PDU of the list, in list order (a PDU received by the acceptor
    // was sent by the requestor); FillPdus adds their rows.
    void ShowPdus(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp,
                  uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat);
    // Adds the rows of at least `least` further PDUs, then more until the clock passes until,
    // in one insertion; true once every PDU has its row.
    bool FillPdus(std::chrono::steady_clock::time_point until, size_t least);
    // Lets go of the displayed records before the association is freed.
    void Release();

private:
    // The PDU's presenter and what it says of whom sent it.
    void BuildPdu(const PduListNode& node, int32_t fromRequestor);
    // The rows below a P-DATA-TF's row, made again.
    void MakePduRows(ElementTreeNode* item);

    CElementTreeWnd* tree_;
    const PduListNode* pdus_ = nullptr;  // of the association shown
    const PduListNode* next_ = nullptr;  // the first PDU without its row yet
    bool started_ = false;               // the fill has begun its pass
    Ipv4Address acceptorIp_{};
    uint16_t acceptorPort_ = 0;
    PresentationState* presentation_ = nullptr;
    int32_t showTimes_ = 0;
    int32_t timeFormat_ = 0;
    struct ShownPdu {
        const PduListNode* node;
        int32_t fromRequestor;
    };
    std::unordered_map<const ElementTreeNode*, ShownPdu> onDemand_;  // rows whose fields are made when expanded
};

}  // namespace sondrel
