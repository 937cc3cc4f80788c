#include "analyser/app/CPgServiceElement.h"

#include <QVBoxLayout>

#include <memory>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CInsertDICOMElemDlg.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/ViewerActions.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AssociationUnits.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/EditedDataExport.h"
#include "analyser/presentation/PresentationState.h"
#include "analyser/presentation/RowsMadeAside.h"
#include "analyser/presentation/RowsOnDemand.h"
#include "appframe/ChildFrame.h"

namespace sondrel {

CPgServiceElement::CPgServiceElement(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CPgServiceElement"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new CElementTreeWnd({QStringLiteral("Item"), QStringLiteral("VR"), QStringLiteral("Content"), QStringLiteral("Direction"),
                                 QStringLiteral("Error")},
                                {220, 60, 260, 70, 100}, this);
    layout->addWidget(tree_);
    tree_->SetActionHandler([this](CellAction action, ElementTreeHandle item) {
        if (item->Record() == nullptr) return;
        // An edit still open belongs in what is written.
        editing_->CommitEdit();
        RunViewerAction(tree_, action, *item->Record(), ViewerContext{true, pdus_, {}, ModifiedMark()});
    });
    editing_ = new ElementTreeEditing(tree_, nullptr, [this] {
        if (appframe::ChildFrame* frame = OwnerFrame()) frame->SetModifiedMark(true);
    });
}

CPgServiceElement::~CPgServiceElement() = default;

appframe::ChildFrame* CPgServiceElement::OwnerFrame() const {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<appframe::ChildFrame*>(w)) return frame;
    }
    return nullptr;
}

bool CPgServiceElement::ModifiedMark() const {
    const appframe::ChildFrame* frame = OwnerFrame();
    return frame != nullptr && frame->ModifiedMark();
}

void CPgServiceElement::OnInsertElement() {
    editing_->CommitEdit();
    CInsertDICOMElemDlg dialog;
    if (dialog.exec() != QDialog::Accepted) return;
    editing_->InsertElement(dialog.tagText.toStdString(), dialog.vrText.toStdString(), dialog.valueText.toStdString(),
                            dialog.sequenceItem != 0, dialog.replaceIfExist != 0);
}

bool CPgServiceElement::ExportEditedData(const PduListNode* pdus, const DimseMessage* messages, const std::string& folder,
                                         std::string& failedPath) {
    editing_->CommitEdit();
    return ::ExportEditedData(pdus, messages, folder, failedPath) == 0;
}

void CPgServiceElement::ShowMessages(PresentationState& presentation, const PduListNode* pdus, const DimseMessage* messages,
                                     const Ipv4Address& acceptorIp, uint16_t acceptorPort, int32_t showTimes,
                                     int32_t timeFormat) {
    pdus_ = pdus;
    presentation_ = &presentation;
    acceptorIp_ = acceptorIp;
    acceptorPort_ = acceptorPort;
    showTimes_ = showTimes;
    timeFormat_ = timeFormat;
    editing_->SetPresentation(&presentation);
    onDemand_.reset();
    tree_->Model().DeleteAllItems();
    onDemand_ = std::make_unique<RowsOnDemand>(
        presentation, tree_->Records(),
        [this](const void* unit, int32_t fromRequestor) { BuildMessage(*static_cast<const DimseMessage*>(unit), fromRequestor); },
        [this](const void* unit, int32_t fromRequestor) {
            if (presentation_ == nullptr) return;
            CDimseMessagePresenter presenter(*presentation_, static_cast<const DimseMessage*>(unit), fromRequestor);
            presenter.SetShowTimes(showTimes_);
            presenter.SetTimeFormat(timeFormat_);
            presenter.BuildRow();
        });
    // A long association is listed over the turns that make its rows, not all at once here.
    units_ = std::make_unique<AssociationUnitWalk>(pdus, messages);
    started_ = false;
    fragmentRemarks_.reset();  // made when a message's remarks are first asked for
}

bool CPgServiceElement::FillMessages(std::chrono::steady_clock::time_point until, size_t least) {
    if (units_ == nullptr || presentation_ == nullptr) return true;
    // A long association is readied for its listing over turns of its own.
    if (!units_->Prepare(until)) return false;
    PresentationState& presentation = *presentation_;
    if (!started_) {
        presentation.BeginAssociation();
        started_ = true;
    }
    // The slice's rows are made aside and join the tree in one insertion.
    auto aside = std::make_unique<RowsMadeAside>(presentation, tree_->Records());
    auto fromRequestor = [&](const Ipv4Address& ip, uint16_t port) { return ip == acceptorIp_ && port == acceptorPort_ ? 1 : 0; };
    const PduListNode* pdu = nullptr;
    const DimseMessage* next = nullptr;
    bool more = true;
    for (size_t n = 0; n < least || std::chrono::steady_clock::now() < until; ++n) {
        more = units_->Next(pdu, next);
        if (!more) break;
        if (pdu != nullptr) {
            const PduListNode& node = *pdu;
            std::unique_ptr<CPresenter> presenter(CreatePduPresenter(
                presentation, node.record.get(), node.pduType, fromRequestor(node.receiverIp, node.receiverPort),
                node.firstFrame, node.lastFrame, node.firstSeconds, node.firstMicroseconds, node.lastSeconds,
                node.lastMicroseconds, &node.bytes));
            if (presenter == nullptr) continue;
            presenter->SetShowTimes(showTimes_);
            presenter->SetTimeFormat(timeFormat_);
            presenter->BuildTree();
            continue;
        }
        // A message is its row; its elements and remarks wait until asked for. One without a
        // command or data set has no rows below: it is made whole.
        const DimseMessage& message = *next;
        const int32_t sentByRequestor = fromRequestor(message.receiverIp, message.receiverPort);
        if (!message.HasCommandSet() && message.dataSet == nullptr) {
            BuildMessage(message, sentByRequestor);
            continue;
        }
        // Its row too is made when asked for; the presenter still reads the message here, as
        // the row made at once did, so that what the presentation carries on is the same.
        const CDimseMessagePresenter presenter(presentation, &message, sentByRequestor);
        aside->Made().AppendUnitRow(&message, sentByRequestor);
    }
    aside.reset();
    if (!more) units_.reset();
    return !more;
}

void CPgServiceElement::BuildMessage(const DimseMessage& message, int32_t fromRequestor) {
    if (presentation_ == nullptr) return;
    CDimseMessagePresenter presenter(*presentation_, &message, fromRequestor);
    presenter.SetShowTimes(showTimes_);
    presenter.SetTimeFormat(timeFormat_);
    presenter.BuildTree();
    // What the capture lacks of the message's fragments shows here as on the PDU page.
    if (presenter.CurrentParent() == nullptr) return;
    if (fragmentRemarks_ == nullptr) fragmentRemarks_ = std::make_unique<MessageFragmentRemarks>(pdus_);
    const std::string remarks = fragmentRemarks_->Of(message);
    if (!remarks.empty()) presentation_->activeTree->AppendItemError(presenter.CurrentParent(), remarks);
}

void CPgServiceElement::Release() {
    onDemand_.reset();
    units_.reset();
    fragmentRemarks_.reset();
    presentation_ = nullptr;
    tree_->Model().DeleteAllItems();
    pdus_ = nullptr;
}

}  // namespace sondrel
