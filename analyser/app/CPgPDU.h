// The "PDU" page of a connection window: every PDU of the association as a tree of its fields.
#pragma once

#include <QWidget>

#include <cstdint>

#include "analyser/capture/TcpConnection.h"

struct PduListNode;
struct PresentationState;

namespace sondrel {

class CElementTreeWnd;

class CPgPDU : public QWidget {
    Q_OBJECT
public:
    explicit CPgPDU(QWidget* parent = nullptr);
    CElementTreeWnd* Tree() const { return tree_; }

    // Fills the tree with every PDU in list order; a PDU received by the acceptor was sent by
    // the requestor.
    void ShowPdus(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp,
                  uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat);
    // Lets go of the displayed records before the association is freed.
    void Release();

private:
    CElementTreeWnd* tree_;
    const PduListNode* pdus_ = nullptr;  // of the association shown
};

}  // namespace sondrel
