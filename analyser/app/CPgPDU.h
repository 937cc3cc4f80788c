// The "PDU" page of a connection window: every PDU of the association as a tree of its fields.
// A P-DATA-TF is made as its row alone: its remarks are made when it is shown, its fields and
// PDVs when it is expanded (let go again when it is collapsed), so the page's memory and the
// time it takes to fill follow what it shows.
#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>

#include "analyser/capture/TcpConnection.h"

struct PduListNode;
struct PresentationState;
class RowsOnDemand;

namespace sondrel {

class CElementTreeWnd;

class CPgPDU : public QWidget {
    Q_OBJECT
public:
    explicit CPgPDU(QWidget* parent = nullptr);
    ~CPgPDU() override;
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
    // The PDU's rows (all of them, or only its row) and what it says of whom sent it.
    void BuildPdu(const PduListNode& node, int32_t fromRequestor, bool rowOnly);

    CElementTreeWnd* tree_;
    const PduListNode* pdus_ = nullptr;  // of the association shown
    const PduListNode* next_ = nullptr;  // the first PDU without its row yet
    bool started_ = false;               // the fill has begun its pass
    Ipv4Address acceptorIp_{};
    uint16_t acceptorPort_ = 0;
    PresentationState* presentation_ = nullptr;
    int32_t showTimes_ = 0;
    int32_t timeFormat_ = 0;
    std::unique_ptr<RowsOnDemand> onDemand_;  // the P-DATA-TF rows
};

}  // namespace sondrel
