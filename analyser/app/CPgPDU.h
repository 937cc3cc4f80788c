// The "PDU" page of a connection window: every PDU of the association as a tree of its fields.
// A P-DATA-TF is made as its row alone: its remarks are made when it is shown, its fields and
// PDVs when it is expanded (let go again when it is collapsed), so the page's memory and the
// time it takes to fill follow what it shows.
//
// A long association's PDUs are listed only once the page is first shown: until then the page
// holds no row of them, neither its slots nor the view's record of each row (some 60 bytes a PDU:
// 60 MB at a million), where a user who stays on the service elements never needs them.
// KEY (kListWhenShownFrom): the count of the association's PDUs; below it the page lists its rows
// at the open as before. A page listed when first shown holds the rows it would have held had it
// been listed at the open: the listing starts the pass of the presentation as the open does
// (BeginAssociation) and makes each row from the PDU alone.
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
    // The PDU count from which the rows are listed only once the page is shown; a test may set
    // another bound for the pages made after.
    static constexpr size_t kListWhenShownFrom = size_t{1} << 16;
    static void SetListWhenShownFrom(size_t pdus) { listWhenShownFrom_ = pdus; }

    explicit CPgPDU(QWidget* parent = nullptr);
    ~CPgPDU() override;
    CElementTreeWnd* Tree() const { return tree_; }

    // Empties the tree for every PDU of the list, in list order (a PDU received by the acceptor
    // was sent by the requestor); FillPdus adds their rows. A list of kListWhenShownFrom PDUs or
    // more, on a page not shown, waits until the page is shown.
    void ShowPdus(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp,
                  uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat);
    // Adds the rows of at least `least` further PDUs, then more until the clock passes until,
    // in one insertion; true once every PDU has its row, or while the rows wait for the page to
    // be shown.
    bool FillPdus(std::chrono::steady_clock::time_point until, size_t least);
    // Whether the rows wait until the page is shown.
    bool WaitingToBeShown() const { return waiting_; }
    // Lets go of the displayed records before the association is freed.
    void Release();

signals:
    // The page was shown while its rows waited: FillPdus lists them from now on.
    void RowsWanted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The PDU's rows (all of them, or only its row) and what it says of whom sent it.
    void BuildPdu(const PduListNode& node, int32_t fromRequestor, bool rowOnly);

    static inline size_t listWhenShownFrom_ = kListWhenShownFrom;

    CElementTreeWnd* tree_;
    const PduListNode* pdus_ = nullptr;  // of the association shown
    const PduListNode* next_ = nullptr;  // the first PDU without its row yet
    bool started_ = false;               // the fill has begun its pass
    bool waiting_ = false;               // the rows wait until the page is shown
    Ipv4Address acceptorIp_{};
    uint16_t acceptorPort_ = 0;
    PresentationState* presentation_ = nullptr;
    int32_t showTimes_ = 0;
    int32_t timeFormat_ = 0;
    std::unique_ptr<RowsOnDemand> onDemand_;  // the P-DATA-TF rows
};

}  // namespace sondrel
