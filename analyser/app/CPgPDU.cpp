#include "analyser/app/CPgPDU.h"

#include <QVBoxLayout>

#include <memory>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/ViewerActions.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/PresentationState.h"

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

void CPgPDU::ShowPdus(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp,
                      uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat) {
    pdus_ = pdus;
    ElementItemModel& model = tree_->Model();
    model.BeginFill();
    tree_->Records().DeleteAllItems();
    presentation.activeTree = &tree_->Records();
    presentation.BeginAssociation();
    for (const PduListNode* node = pdus; node != nullptr; node = node->next) {
        const int32_t fromRequestor = node->receiverIp == acceptorIp && node->receiverPort == acceptorPort ? 1 : 0;
        std::unique_ptr<CPresenter> presenter(CreatePduPresenter(
            presentation, node->record.get(), node->pduType, fromRequestor, node->firstFrame, node->lastFrame,
            node->firstSeconds, node->firstMicroseconds, node->lastSeconds, node->lastMicroseconds, &node->bytes));
        if (presenter == nullptr) continue;
        presenter->SetShowTimes(showTimes);
        presenter->SetTimeFormat(timeFormat);
        presenter->BuildTree();
    }
    presentation.activeTree = nullptr;
    model.EndFill();
}

void CPgPDU::Release() {
    tree_->Model().DeleteAllItems();
    pdus_ = nullptr;
}

}  // namespace sondrel
