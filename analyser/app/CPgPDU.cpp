/*
 * Lists an association's PDUs as tree rows in time-limited slices. ShowPdus stores the list and
 * display settings and empties the tree; repeated FillPdus calls then walk next_ to the end.
 * P-DATA-TF rows carry just their node pointer, which the RowsOnDemand callbacks later turn into
 * rows through BuildPdu, so the nodes and the presentation must outlive the rows until Release.
 */
#include "analyser/app/CPgPDU.h"

#include <QVBoxLayout>

#include <memory>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/ViewerActions.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "analyser/presentation/PresentationState.h"
#include "analyser/presentation/RowsMadeAside.h"
#include "analyser/presentation/RowsOnDemand.h"

namespace sondrel {

CPgPDU::CPgPDU(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CPgPDU"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new CElementTreeWnd({QStringLiteral("Item"), QStringLiteral("Content"), QStringLiteral("Direction"), QStringLiteral("Error")},
                                {220, 260, 70, 100}, this);
    layout->addWidget(tree_);
    tree_->SetActionHandler([this](CellAction action, ElementTreeHandle item) {
        if (item->Record() != nullptr) RunViewerAction(tree_, action, *item->Record(), ViewerContext{true, pdus_, {}});
    });
}

// Defined here because the unique_ptr member needs the complete RowsOnDemand type, which the
// header merely declares.
CPgPDU::~CPgPDU() = default;

// Dereferences presentation_ unchecked: FillPdus tests it first, and the callbacks are dropped
// before Release clears it.
void CPgPDU::BuildPdu(const PduListNode& node, int32_t fromRequestor, bool rowOnly) {
    PresentPdu(*presentation_, node, fromRequestor, showTimes_, timeFormat_, rowOnly);
}

void CPgPDU::ShowPdus(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp,
                      uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat) {
    pdus_ = pdus;
    next_ = pdus;
    started_ = false;
    const size_t listFrom = listWhenShownFrom_;
    size_t count = 0;
    // Counting stops at the bound, so a huge list costs no full walk: with 65536, a hidden page
    // lists 65535 PDUs at once but waits at 65536.
    for (const PduListNode* node = pdus; node != nullptr && count < listFrom; node = node->next) ++count;
    waiting_ = count >= listFrom && !isVisible();
    presentation_ = &presentation;
    acceptorIp_ = acceptorIp;
    acceptorPort_ = acceptorPort;
    showTimes_ = showTimes;
    timeFormat_ = timeFormat;
    // Goes before the rows do, since its callbacks would now build old nodes with the new
    // presentation.
    onDemand_.reset();
    tree_->Model().DeleteAllItems();
    onDemand_ = std::make_unique<RowsOnDemand>(
        presentation, tree_->Records(),
        [this](const void* unit, int32_t fromRequestor) { BuildPdu(*static_cast<const PduListNode*>(unit), fromRequestor, false); },
        [this](const void* unit, int32_t fromRequestor) { BuildPdu(*static_cast<const PduListNode*>(unit), fromRequestor, true); });
}

bool CPgPDU::FillPdus(std::chrono::steady_clock::time_point until, size_t least) {
    if (next_ == nullptr || presentation_ == nullptr || waiting_) return true;
    if (!started_) {
        presentation_->BeginAssociation();
        started_ = true;
    }
    RowsMadeAside aside(*presentation_, tree_->Records());
    ElementTreeModel& made = aside.Made();
    // The count is tested before the clock, so a deadline already past still yields `least` rows;
    // with `least` 0 it yields none.
    for (size_t n = 0; next_ != nullptr && (n < least || std::chrono::steady_clock::now() < until); ++n) {
        const PduListNode* node = next_;
        next_ = node->next;
        const int32_t fromRequestor = node->receiverIp == acceptorIp_ && node->receiverPort == acceptorPort_ ? 1 : 0;
        // A P-DATA-TF is its row, made when asked for; its fields and remarks wait until then too.
        if (node->pduType == 4) {
            made.AppendUnitRow(node, fromRequestor);
        } else {
            BuildPdu(*node, fromRequestor, false);
        }
    }
    return next_ == nullptr;
}

void CPgPDU::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!waiting_) return;
    // Cleared before the signal, so a slot calling FillPdus directly gets past its waiting check,
    // and later shows emit nothing.
    waiting_ = false;
    emit RowsWanted();
}

void CPgPDU::Release() {
    waiting_ = false;
    onDemand_.reset();
    next_ = nullptr;
    tree_->Model().DeleteAllItems();
    pdus_ = nullptr;
    presentation_ = nullptr;
}

}  // namespace sondrel
