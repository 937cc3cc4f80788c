/*
 * Derives display texts from a captured message: command name, SOP class UID and transfer syntax
 * name. The first is kept in the PresentationState and returned by reference, so the next call
 * with the same state overwrites it; the other two are returned as independent strings. Lookups
 * that find nothing end in a fallback text or an empty string, not an error.
 */
#include "analyser/presentation/DimseCommandTexts.h"

#include <cstring>

#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/PresentationState.h"
#include "core/CDcmDictionary.h"
#include "core/DcmUidTable.h"

namespace {

constexpr const char* kUnknown = "UNKNOWN_SE";

// Walking a command set: bounded by the number of nodes the reader could have made.
constexpr size_t kMaxCommandElements = 1u << 20;

}  // namespace

const std::string& ComputeCommandName(PresentationState& presentation, const DimseMessage& message) {
    std::string& name = presentation.commandName;
    name = kUnknown;
    // A command set let go after assembly left its command field with the message.
    const int32_t field = message.commandSet == nullptr && !message.releasedCommandSet.empty()
                              ? message.commandField
                              : CommandFieldOf(message.commandSet);
    // A negative field means no command was found and leaves the fallback name in place.
    if (field >= 0) name = GetCommandNameText(static_cast<uint32_t>(field));
    return name;
}

std::string GetSopClassUidText(const DimseMessage& message) {
    const DimseCommandSetReload command(message);
    size_t walked = 0;
    for (const DcmElemNode* e = message.commandSet; e != nullptr && walked < kMaxCommandElements; e = e->next, ++walked) {
        // Either tag will do, since DIMSE requests name their class as affected (0000,0002) or
        // requested (0000,0003); the first usable one in list order wins.
        if (e->group != 0x0000 || (e->element != 0x0002 && e->element != 0x0003)) continue;
        // An unusable value does not end the search; a later element may still supply the UID.
        if (e->hasChildren != 0 || e->value == nullptr || e->valueLength == 0 ||
            e->valueLength == kDcmUndefinedLength) {
            continue;
        }
        const char* text = reinterpret_cast<const char*>(e->value);
        // The value need not be zero-terminated, so valueLength bounds the scan: the four bytes
        // "1.2" plus zero give "1.2".
        return std::string(text, strnlen(text, e->valueLength));
    }
    return {};
}

std::string GetTransferSyntaxName(const CDcmDictionary* dictionary, const DimseMessage& message) {
    char uid[kDcmUidTextSize] = {};
    bool found = DcmUidFromIndex(message.transferSyntaxIndex, uid, sizeof(uid)) == 0;
    // A negative index is a negated presentation context id: -5 asks for the syntax accepted for
    // context 5. Ids above 255 are refused, as the cast to uint8_t would turn them into another
    // context.
    if (!found && message.transferSyntaxIndex < 0 && message.acPdu != nullptr) {
        const AssociatePduRecord* ac = message.acPdu->AsAssociate();
        const int32_t contextId = -message.transferSyntaxIndex;
        if (ac != nullptr && contextId <= 0xFF) {
            char accepted[kFlatUidChars + 1] = {};
            if (GetAcceptedTransferSyntax(ac, static_cast<uint8_t>(contextId), accepted) == 0) {
                // Copies a fixed count, so accepted must hold at least sizeof(uid) - 1 bytes; the
                // terminator is set separately in case they are all text.
                std::memcpy(uid, accepted, sizeof(uid) - 1);
                uid[sizeof(uid) - 1] = '\0';
                found = true;
            }
        }
    }
    if (!found || dictionary == nullptr) return {};
    return dictionary->LookupUID(std::string(uid, strnlen(uid, sizeof(uid))));
}
