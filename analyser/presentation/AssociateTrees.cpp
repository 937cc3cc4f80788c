/*
 * Builds the element tree of an association request or accept, with a row for each field and a
 * subtree for each nested item. BuildTree inserts the root row, BuildAssociateTree adds the fields
 * both PDUs share, and the class's own BuildPresentationContextTree is called back for the part
 * that differs. Remarks travel upwards: each subtree puts its own on its heading row and returns
 * them, until the joined text reaches the root. The request has to be built before its accept,
 * because the accept takes the abstract syntax names from the map the request filled.
 */
#include "analyser/presentation/AssociateTrees.h"

#include <algorithm>
#include <string>

#include "analyser/presentation/FieldErrors.h"

namespace {

// Upper limit on the bytes handed to the "Unknown bytes" row of an accepted context, however many
// the record holds.
constexpr size_t kUnknownBytesShown = 1024;
// The length an association request or accept root row carries with its byte range; the
// window takes the bytes it shows from the range itself.
constexpr int32_t kAssociateRootLength = 16;

// "UID (name)", or the UID when the dictionary has no name for it.
std::string UidWithName(const std::string& uid, const std::string& name) {
    return name.empty() ? uid : uid + " (" + name + ")";
}

// The fields and subtrees the two PDU types share. Returns the collected remarks.
std::string BuildAssociateTree(CPresenter& presenter, const AssociatePduRecord& r,
                               std::string (*buildContexts)(CPresenter&)) {
    // Takes the presenter's current parent as the PDU's root row, so InsertPduRootItem has to have
    // succeeded before this runs.
    ElementTreeModel* tree = presenter.Presentation().activeTree;
    const ElementTreeHandle root = presenter.CurrentParent();
    // These two remarks belong to no field row, so they go straight onto the root. They stay out
    // of total, which BuildTree appends to the same row later and would otherwise show them twice.
    tree->AppendItemError(root, GetFieldErrors(r.diagnostics, "TempByte") +
                                    GetFieldErrors(r.diagnostics, "InvalidSubType"));
    std::string total;
    presenter.InsertPduTypeItem(r.pduType, CollectFieldRemark(r.diagnostics, "ItemType", total));
    presenter.InsertReservedItem(root, &r.reserved1, 1, CollectFieldRemark(r.diagnostics, "Reserved1", total));
    presenter.InsertPduLengthItem(r.length, CollectFieldRemark(r.diagnostics, "Length", total));
    presenter.InsertFieldItem(root, "Protocol Version", FormatDecHex(r.protocolVersion),
                              CollectFieldRemark(r.diagnostics, "ProtocolVersion", total));
    // The two reserved bytes in wire order, kept by the row itself.
    const uint8_t reserved2[2] = {static_cast<uint8_t>(r.reserved2 >> 8), static_cast<uint8_t>(r.reserved2 & 0xFFu)};
    const ElementTreeHandle reservedRow = presenter.InsertFieldItem(root, "Reserved", "", "");
    // The array is a local that ends with this call, so the row has to hold its own copy. A record
    // value of 0x0102 is shown as 01 followed by 02.
    tree->SetItemOwnedBytes(reservedRow, reserved2, 2, CollectFieldRemark(r.diagnostics, "Reserved2", total));
    presenter.InsertFieldItem(root, "Called AE Title", TextToZero(r.calledAeTitle, sizeof r.calledAeTitle),
                              CollectFieldRemark(r.diagnostics, "CalledApTitle", total));
    presenter.InsertFieldItem(root, "Calling AE Title", TextToZero(r.callingAeTitle, sizeof r.callingAeTitle),
                              CollectFieldRemark(r.diagnostics, "CallingApTitle", total));
    presenter.InsertReservedItem(root, r.reserved3, static_cast<int32_t>(sizeof r.reserved3),
                                 CollectFieldRemark(r.diagnostics, "Reserved3", total));

    // An absent item gets no row and adds no remark. The three calls follow the order of the items
    // in the PDU, which is also the order of their remarks in total.
    if (r.applicationContext.present != 0) total += presenter.BuildApplicationContextTree(r.applicationContext);
    total += buildContexts(presenter);
    if (r.userInformation.present != 0) total += presenter.BuildUserInformationTree(r.userInformation);
    return total;
}

}  // namespace

void CAssociateRQPresenter::BuildTree() {
    // Without a root row there is nothing to attach fields to, so the build stops here.
    if (InsertPduRootItem("A-ASSOCIATE-RQ", kAssociateRootLength) == nullptr) return;
    // BuildPresentationContextTree isn't virtual, so the shared function reaches it through this
    // callback. The downcast holds because the presenter passed in is *this; the lambda captures
    // nothing, which lets it convert to the plain function pointer.
    const std::string total = BuildAssociateTree(*this, Record(), [](CPresenter& p) {
        return static_cast<CAssociateRQPresenter&>(p).BuildPresentationContextTree();
    });
    presentation_.activeTree->AppendItemError(currentParent_, total);
}

void CAssociateACPresenter::BuildTree() {
    if (InsertPduRootItem("A-ASSOCIATE-AC", kAssociateRootLength) == nullptr) return;
    const std::string total = BuildAssociateTree(*this, Record(), [](CPresenter& p) {
        return static_cast<CAssociateACPresenter&>(p).BuildPresentationContextTree();
    });
    presentation_.activeTree->AppendItemError(currentParent_, total);
}

// Adds a container row with one child per proposed context, and records each abstract syntax under
// its context ID for the accept to look up. Remarks of the sub-items are joined into the
// context's, and those into the container's. With no contexts, no tree or no parent row it adds
// nothing and returns an empty string.
std::string CAssociateRQPresenter::BuildPresentationContextTree() {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    ElementTreeModel* tree = state.activeTree;
    if (r.presentationContexts == nullptr || tree == nullptr || currentParent_ == nullptr) return {};

    // The label stays empty for now because it includes the number of contexts, which is known
    // only after the loop.
    const ElementTreeHandle container = InsertFieldItem(currentParent_, "", "", "");
    // Names left from an earlier request would otherwise be shown by the accept for context IDs
    // that this request didn't propose.
    state.presentationContexts.clear();
    std::string total;
    int32_t count = 0;
    for (const PresentationContextRecord* pc = r.presentationContexts; pc != nullptr; pc = pc->next) {
        ++count;
        const ElementTreeHandle row =
            InsertFieldItem(container, FormatText("Presentation Context %d", pc->contextId), "", "");
        std::string collected;
        InsertItemTypeItem(row, pc->itemType, CollectFieldRemark(pc->diagnostics, "ItemType", collected));
        InsertReservedItem(row, &pc->reserved1, 1, CollectFieldRemark(pc->diagnostics, "Reserved1", collected));
        InsertItemLengthItem(row, pc->length, CollectFieldRemark(pc->diagnostics, "Length", collected));
        InsertFieldItem(row, "Presentation Context ID", FormatDecHex(pc->contextId),
                        CollectFieldRemark(pc->diagnostics, "PresentationContextID", collected));
        InsertReservedItem(row, &pc->reserved2, 1, CollectFieldRemark(pc->diagnostics, "Reserved2", collected));
        InsertReservedItem(row, &pc->reserved3, 1, CollectFieldRemark(pc->diagnostics, "Reserved3", collected));
        InsertReservedItem(row, &pc->reserved4, 1, CollectFieldRemark(pc->diagnostics, "Reserved4", collected));

        const AbstractSyntaxRecord& as = pc->abstractSyntax;
        const ElementTreeHandle asRow = InsertFieldItem(row, "Abstract syntax", "", "");
        std::string asCollected;
        InsertItemTypeItem(asRow, as.itemType, CollectFieldRemark(as.diagnostics, "ItemType", asCollected));
        InsertReservedItem(asRow, &as.reserved1, 1, CollectFieldRemark(as.diagnostics, "Reserved1", asCollected));
        InsertItemLengthItem(asRow, as.length, CollectFieldRemark(as.diagnostics, "Length", asCollected));
        const std::string uid(TextToZero(as.name, sizeof as.name));
        const std::string name = GetUidName(Dictionary(), uid);
        const std::string& shown = name.empty() ? uid : name;
        // The context row sums up its sub-items in one line: an abstract syntax X with transfer
        // syntaxes A and B reads "X: 0) A, 1) B".
        std::string content = shown + ": ";
        // The key is the context ID, so if a request repeats an ID, the later context's name
        // replaces the earlier one.
        state.presentationContexts[pc->contextId] = shown;
        const std::string uidText = UidWithName(uid, name);
        InsertFieldItem(asRow, "Abstract Syntax Name", uidText,
                        CollectFieldRemark(as.diagnostics, "AbstractSyntaxName", asCollected));
        tree->SetItemContent(asRow, uidText);
        tree->AppendItemError(asRow, asCollected);
        collected += asCollected;

        int32_t number = 0;
        for (const TransferSyntaxRecord* ts = pc->transferSyntaxes; ts != nullptr; ts = ts->next) {
            // Entries marked as not present get neither a row nor a number, so the numbers shown
            // run on without gaps.
            if (ts->present == 0) continue;
            const ElementTreeHandle tsRow = InsertFieldItem(row, FormatText("Transfer syntax %d", number), "", "");
            std::string tsCollected;
            InsertItemTypeItem(tsRow, ts->itemType, CollectFieldRemark(ts->diagnostics, "ItemType", tsCollected));
            InsertReservedItem(tsRow, &ts->reserved1, 1,
                               CollectFieldRemark(ts->diagnostics, "Reserved1", tsCollected));
            InsertItemLengthItem(tsRow, ts->length, CollectFieldRemark(ts->diagnostics, "Length", tsCollected));
            content += FormatText("%d) ", number);
            // A sub-item of length 0 keeps its row and its number in the summary but gets no name
            // row.
            if (ts->length != 0) {
                const std::string tsUid(TextToZero(ts->name, sizeof ts->name));
                const std::string tsName = GetUidName(Dictionary(), tsUid);
                content += tsName.empty() ? tsUid : tsName;
                const std::string tsText = UidWithName(tsUid, tsName);
                InsertFieldItem(tsRow, "Transfer Syntax Name", tsText,
                                CollectFieldRemark(ts->diagnostics, "TransferSyntaxName", tsCollected));
                tree->SetItemContent(tsRow, tsText);
            }
            if (ts->next != nullptr) content += ", ";
            tree->AppendItemError(tsRow, tsCollected);
            collected += tsCollected;
            ++number;
        }
        tree->SetItemContent(row, content);
        tree->AppendItemError(row, collected);
        total += collected;
    }
    tree->SetItemLabel(container, FormatText("Presentation Context(Total:%d)", count));
    tree->AppendItemError(container, total);
    return total;
}

// Adds a container row with one child per answered context. The map from the request is read and
// not cleared, so the names proposed there remain available for the lookup below. As in the
// request, the joined remarks are put on the container and returned.
std::string CAssociateACPresenter::BuildPresentationContextTree() {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    ElementTreeModel* tree = state.activeTree;
    if (r.acceptedContexts == nullptr || tree == nullptr || currentParent_ == nullptr) return {};

    const ElementTreeHandle container = InsertFieldItem(currentParent_, "", "", "");
    std::string total;
    int32_t count = 0;
    for (const PresentationContextAcceptRecord* pc = r.acceptedContexts; pc != nullptr; pc = pc->next) {
        ++count;
        const ElementTreeHandle row =
            InsertFieldItem(container, FormatText("Presentation Context AC %d", pc->contextId), "", "");
        std::string collected;
        InsertItemTypeItem(row, pc->itemType, CollectFieldRemark(pc->diagnostics, "ItemType", collected));
        InsertReservedItem(row, &pc->reserved1, 1, CollectFieldRemark(pc->diagnostics, "Reserved1", collected));
        InsertItemLengthItem(row, pc->length, CollectFieldRemark(pc->diagnostics, "Length", collected));
        InsertFieldItem(row, "Presentation Context ID", FormatDecHex(pc->contextId),
                        CollectFieldRemark(pc->diagnostics, "PresentationContextID", collected));
        InsertReservedItem(row, &pc->reserved2, 1, CollectFieldRemark(pc->diagnostics, "Reserved2", collected));
        InsertFieldItem(row, "Result Reason", FormatDecHex(pc->result),
                        CollectFieldRemark(pc->diagnostics, "Result", collected));
        InsertReservedItem(row, &pc->reserved4, 1, CollectFieldRemark(pc->diagnostics, "Reserved4", collected));

        // A context the map does not hold reads as empty and is entered empty.
        const std::string abstract = state.presentationContexts[pc->contextId];
        // The summary starts with the result and puts the names in brackets after it: result 0
        // with abstract syntax X and transfer syntax A reads "acceptance(X ; A)".
        std::string content = GetPresentationContextResultText(pc->result, 0);

        const TransferSyntaxRecord& ts = pc->transferSyntax;
        if (ts.present != 0) {
            const ElementTreeHandle tsRow = InsertFieldItem(row, FormatText("Transfer syntax %d", 0), "", "");
            std::string tsCollected;
            InsertItemTypeItem(tsRow, ts.itemType, CollectFieldRemark(ts.diagnostics, "ItemType", tsCollected));
            InsertReservedItem(tsRow, &ts.reserved1, 1, CollectFieldRemark(ts.diagnostics, "Reserved1", tsCollected));
            InsertItemLengthItem(tsRow, ts.length, CollectFieldRemark(ts.diagnostics, "Length", tsCollected));
            const std::string tsUid(TextToZero(ts.name, sizeof ts.name));
            const std::string tsName = GetUidName(Dictionary(), tsUid);
            if (ts.length != 0) {
                const std::string tsText = UidWithName(tsUid, tsName);
                InsertFieldItem(tsRow, "Transfer Syntax Name", tsText,
                                CollectFieldRemark(ts.diagnostics, "TransferSyntaxName", tsCollected));
                tree->SetItemContent(tsRow, tsText);
            }
            tree->AppendItemError(tsRow, tsCollected);
            collected += tsCollected;

            // The name is preferred and the UID is the fallback. A context ID of 0 leaves the
            // transfer syntax out of the summary, though its own rows above are still filled.
            const std::string transfer = pc->contextId != 0 ? (tsName.empty() ? tsUid : tsName) : std::string();
            if (!abstract.empty() && !transfer.empty()) {
                content += "(" + abstract + " ; " + transfer + ")";
            } else if (!abstract.empty() || !transfer.empty()) {
                // Exactly one of the two is non-empty here, so joining them gives just that one,
                // without the separator.
                content += "(" + abstract + transfer + ")";
            }
        } else {
            // The empty place after the semicolon shows that no transfer syntax came with the
            // context: "acceptance(X; )".
            if (!abstract.empty()) content += "(" + abstract + "; )";
            collected += "Transfer syntax not present";
        }

        // The test for a positive count comes before the cast to size_t, where a negative value
        // would turn into a huge one.
        if (pc->extraCount > 0) {
            const std::string remark = CollectFieldRemark(pc->diagnostics, "BaggageContent", collected);
            // The smallest of three limits is used, so the row can't be given more bytes than the
            // vector holds. With 3000 counted and 2048 stored, 1024 are shown; with 10 counted and
            // 6 stored, 6 are.
            const size_t shown = std::min({pc->extraBytes.size(), static_cast<size_t>(pc->extraCount),
                                           kUnknownBytesShown});
            InsertBytesItem(row, "Unknown bytes", pc->extraBytes.data(), static_cast<int32_t>(shown), remark);
        }
        tree->SetItemContent(row, content);
        tree->AppendItemError(row, collected);
        total += collected;
    }
    tree->SetItemLabel(container, FormatText("Presentation Context AC(Total:%d)", count));
    tree->AppendItemError(container, total);
    return total;
}
