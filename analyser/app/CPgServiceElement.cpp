#include "analyser/app/CPgServiceElement.h"

#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CInsertDICOMElemDlg.h"
#include "analyser/app/DirectoryUnitCache.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/ViewerActions.h"
#include "analyser/capture/AssociationDirectory.h"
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

namespace {

// The contexts an A-ASSOCIATE-RQ's tree leaves in a presentation (the tree made aside).
std::map<uint32_t, std::string> ContextsOfRequest(const PresentationState& like, const PduListNode& request) {
    PresentationState state;
    state.services = like.services;
    state.characterSet = like.characterSet;
    state.autoEncoding = like.autoEncoding;
    ElementTreeModel aside;
    state.activeTree = &aside;
    std::unique_ptr<CPresenter> presenter(CreatePduPresenter(
        state, request.record.get(), request.pduType, 1, request.firstFrame, request.lastFrame, request.firstSeconds,
        request.firstMicroseconds, request.lastSeconds, request.lastMicroseconds, &request.bytes));
    if (presenter != nullptr) presenter->BuildTree();
    return state.presentationContexts;
}

}  // namespace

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
        // A unit made again keeps its edits: its block stays while the page lists it. An edit
        // lies in an expanded unit (a deletion may have left nothing selected): each one's is kept.
        if (directoryUnits_ == nullptr) return;
        tree_->Records().ForEachMadeTopRow([this](ElementTreeNode& row) {
            if (row.ChildCount() == 0) return;
            if (const int64_t unit = DirectoryRowOf(&row); unit >= 0) directoryUnits_->Pin(static_cast<size_t>(unit));
        });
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
    if (directoryUnits_ == nullptr) return ::ExportEditedData(pdus, messages, folder, failedPath) == 0;
    // Listed from a directory: a message edited here lies in the units made again for the page.
    return ::ExportEditedData(pdus, messages, folder, failedPath,
                              [this](size_t unit) { return EditedDirectoryMessage(unit); }) == 0;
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
    directoryUnits_ = nullptr;
    directoryRemarks_ = nullptr;
    onDemand_.reset();
    tree_->Model().DeleteAllItems();
    tree_->Records().SetNumberedUnitDirection(nullptr);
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

void CPgServiceElement::ShowDirectory(PresentationState& presentation, DirectoryUnitCache& units,
                                      const Ipv4Address& acceptorIp, uint16_t acceptorPort, int32_t showTimes,
                                      int32_t timeFormat, FragmentRemarks fragmentRemarks) {
    ShowMessages(presentation, nullptr, nullptr, acceptorIp, acceptorPort, showTimes, timeFormat);
    units_.reset();
    directoryUnits_ = &units;
    directoryRemarks_ = std::move(fragmentRemarks);
    fragmentRemarksRead_ = false;
    markedRemarks_.clear();
    nextDirectoryRow_ = 0;
    // **Key** of the rows listed: a row per directory row, listed by its number. What a row holds
    // in memory is its records once made (on screen and about it, expanded, selected, found);
    // until then nothing: its unit is its directory row, its direction is read from the
    // directory's row when asked, and its records are made again from the unit when shown.
    tree_->Records().SetNumberedUnitDirection([this](size_t row) -> int32_t {
        if (directoryUnits_ == nullptr || row >= directoryUnits_->RowCount()) return 0;
        return directoryUnits_->Directory().UnitAt(row).direction == AssociationDirectory::Direction::FromRequestor ? 1 : 0;
    });
    onDemand_.reset();
    onDemand_ = std::make_unique<RowsOnDemand>(
        presentation, tree_->Records(),
        [this](const void* unit, int32_t fromRequestor) {
            BuildDirectoryUnit(ElementTreeModel::UnitNumber(unit), fromRequestor, false);
        },
        [this](const void* unit, int32_t fromRequestor) {
            BuildDirectoryUnit(ElementTreeModel::UnitNumber(unit), fromRequestor, true);
        });
}

int64_t CPgServiceElement::DirectoryRowOf(const ElementTreeNode* row) const {
    if (directoryUnits_ == nullptr || row == nullptr) return -1;
    const void* token = tree_->Records().UnitOf(row);
    return token != nullptr ? static_cast<int64_t>(ElementTreeModel::UnitNumber(token)) : -1;
}

const DimseMessage* CPgServiceElement::EditedDirectoryMessage(size_t row) const {
    if (directoryUnits_ == nullptr || !directoryUnits_->Pinned(row)) return nullptr;
    return directoryUnits_->HeldUnitAt(row).message;
}

void CPgServiceElement::BuildDirectoryUnit(size_t row, int32_t fromRequestor, bool rowOnly) {
    if (presentation_ == nullptr || directoryUnits_ == nullptr || presentation_->activeTree == nullptr) return;
    PresentationState& presentation = *presentation_;
    const DirectoryUnitCache::Unit unit = directoryUnits_->UnitAt(row);
    if (!unit) return;
    // What the rows made here borrow lives as long as they do. A message's row alone borrows
    // nothing (its texts are copied): the rows in view do not keep their blocks.
    if (!rowOnly || unit.pdu != nullptr) presentation.activeTree->SetSource(unit.block);
    const auto contextsOf = [&presentation](const PduListNode& request) { return ContextsOfRequest(presentation, request); };
    // The contexts the pass had there: a PDU's tree was made as it was listed, a message's when
    // it was expanded after the listing.
    std::map<uint32_t, std::string> carried = std::move(presentation.presentationContexts);
    presentation.presentationContexts = unit.pdu != nullptr ? directoryUnits_->ContextsBefore(row, contextsOf)
                                                             : directoryUnits_->ContextsAtEnd(contextsOf);
    if (unit.pdu != nullptr) {
        PresentPdu(presentation, *unit.pdu, fromRequestor, showTimes_, timeFormat_, rowOnly);
    } else if (rowOnly) {
        CDimseMessagePresenter presenter(presentation, unit.message, fromRequestor);
        presenter.SetShowTimes(showTimes_);
        presenter.SetTimeFormat(timeFormat_);
        presenter.BuildRow();
    } else {
        BuildMessage(*unit.message, fromRequestor);
    }
    presentation.presentationContexts = std::move(carried);
}

bool CPgServiceElement::FillMessages(std::chrono::steady_clock::time_point until, size_t least) {
    if (directoryUnits_ != nullptr && presentation_ != nullptr) {
        // A row per directory row, listed by its number (its text made when it is shown). They
        // cost nothing until then: the turn of the open lists its first rows (as many as asked,
        // in steps of 1,024), the next turn all the others in one insertion.
        (void)until;
        const size_t count = directoryUnits_->Directory().UnitCount();
        const size_t left = count - std::min(count, nextDirectoryRow_);
        const size_t now = least > 1 ? std::min(left, (least + 1023) / 1024 * 1024) : left;
        tree_->Records().AppendNumberedUnitRows(nextDirectoryRow_, now);
        nextDirectoryRow_ += now;
        return nextDirectoryRow_ >= count;
    }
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
            PresentPdu(presentation, *pdu, fromRequestor(pdu->receiverIp, pdu->receiverPort), showTimes_, timeFormat_,
                       false);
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
    if (directoryUnits_ != nullptr) {
        const std::string remarks = DirectoryFragmentRemarks(message);
        if (!remarks.empty()) presentation_->activeTree->AppendItemError(presenter.CurrentParent(), remarks);
        return;
    }
    if (fragmentRemarks_ == nullptr) fragmentRemarks_ = std::make_unique<MessageFragmentRemarks>(pdus_);
    const std::string remarks = fragmentRemarks_->Of(message);
    if (!remarks.empty()) presentation_->activeTree->AppendItemError(presenter.CurrentParent(), remarks);
}

bool CPgServiceElement::FragmentsMarked(const DimseMessage& message) const {
    // The directory marks every PDU whose record or PDVs carry remarks.
    const AssociationDirectory& directory = directoryUnits_->Directory();
    bool marked = false;
    message.fragmentPositions.ForEach([&](int32_t place, int32_t) {
        if (!marked && place >= 0 && static_cast<size_t>(place) < directory.PduCount() &&
            (directory.PduAt(static_cast<size_t>(place)).flags & AssociationDirectory::kRemarks) != 0) {
            marked = true;
        }
    });
    return marked;
}

std::string CPgServiceElement::DirectoryFragmentRemarks(const DimseMessage& message) {
    // Most messages have none; those of the marked ones are read from the whole lists once.
    if (!FragmentsMarked(message)) return {};
    const auto key = [](const DimseMessage& m) {
        FragmentPlaces::Cursor first;
        m.fragmentPositions.Next(first);
        return (static_cast<uint64_t>(static_cast<uint32_t>(first.pdu)) << 32) | static_cast<uint32_t>(first.pdv);
    };
    if (!fragmentRemarksRead_ && directoryRemarks_) {
        fragmentRemarksRead_ = true;
        directoryRemarks_([&](const PduListNode* pdus, const DimseMessage* messages) {
            const MessageFragmentRemarks remarks(pdus);
            for (const DimseMessage* m = messages; m != nullptr; m = m->next) {
                if (!m->fragmentPositions.empty() && FragmentsMarked(*m)) markedRemarks_[key(*m)] = remarks.Of(*m);
            }
        });
    }
    const auto found = markedRemarks_.find(key(message));
    return found != markedRemarks_.end() ? found->second : std::string();
}

void CPgServiceElement::Release() {
    directoryUnits_ = nullptr;
    directoryRemarks_ = nullptr;
    fragmentRemarksRead_ = false;
    markedRemarks_.clear();
    onDemand_.reset();
    units_.reset();
    fragmentRemarks_.reset();
    presentation_ = nullptr;
    tree_->Model().DeleteAllItems();
    pdus_ = nullptr;
}

}  // namespace sondrel
