/*
 * Turns a decoded PDU record into the presenter for its type and runs it. The type number alone
 * decides how the untyped record pointer is cast, so the two must belong together. PresentPdu
 * takes a list node, has the presenter made, sets its display options and then builds either a row
 * or a tree.
 */
#include <memory>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AbortPresenter.h"
#include "analyser/presentation/AssociatePresenter.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/PDataPresenter.h"
#include "analyser/presentation/RejectPresenter.h"
#include "analyser/presentation/ReleasePresenter.h"

// The caller owns the returned presenter and must delete it. Types 1 and 2 share one record type,
// type 4 has its own, and 3, 5, 6 and 7 share the fixed one; a wrong pairing is undefined
// behaviour, as a void pointer carries no type to check.
CPresenter* CreatePduPresenter(PresentationState& presentation, const void* record, uint32_t pduType, int32_t sentByRequestor, double firstFrame,
                               double lastFrame, uint32_t firstSeconds, uint32_t firstMicroseconds,
                               uint32_t lastSeconds, uint32_t lastMicroseconds, const PduByteRange* range) {
    CPresenter* presenter = nullptr;
    // Only the low byte counts: 0x104 is presented as type 4.
    switch (pduType & 0xFFu) {
    case 1:
        presenter = new CAssociateRQPresenter(presentation, static_cast<const AssociatePduRecord*>(record), sentByRequestor);
        break;
    case 2:
        presenter = new CAssociateACPresenter(presentation, static_cast<const AssociatePduRecord*>(record), sentByRequestor);
        break;
    case 3:
        presenter = new CAssociateRJPresenter(presentation, static_cast<const FixedPduRecord*>(record), sentByRequestor);
        break;
    case 4:
        presenter = new CPDataTFPresenter(presentation, static_cast<const PDataPduRecord*>(record), sentByRequestor);
        break;
    case 5:
        presenter = new CReleaseRQPresenter(presentation, static_cast<const FixedPduRecord*>(record), sentByRequestor);
        break;
    case 6:
        presenter = new CReleaseRPPresenter(presentation, static_cast<const FixedPduRecord*>(record), sentByRequestor);
        break;
    case 7:
        presenter = new CAbortPresenter(presentation, static_cast<const FixedPduRecord*>(record), sentByRequestor);
        break;
    default:
        return nullptr;
    }
    presenter->SetFrames(firstFrame, lastFrame);
    presenter->SetTimes(firstSeconds, firstMicroseconds, lastSeconds, lastMicroseconds);
    presenter->SetByteRange(range);
    return presenter;
}

void PresentPdu(PresentationState& presentation, const PduListNode& node, int32_t sentByRequestor, int32_t showTimes,
                int32_t timeFormat, bool rowOnly) {
    std::unique_ptr<CPresenter> presenter(CreatePduPresenter(
        presentation, node.record.get(), node.pduType, sentByRequestor, node.firstFrame, node.lastFrame,
        node.firstSeconds, node.firstMicroseconds, node.lastSeconds, node.lastMicroseconds, &node.bytes));
    // A type outside 1 to 7 inserts nothing.
    if (presenter == nullptr) return;
    // The time options are set before the build call, which is the last use of the presenter.
    presenter->SetShowTimes(showTimes);
    presenter->SetTimeFormat(timeFormat);
    if (rowOnly) {
        presenter->BuildRow();
    } else {
        presenter->BuildTree();
    }
}
