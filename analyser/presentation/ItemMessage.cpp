/*
 * Climbs from a row through its parents to the nearest message; both value-holding functions start
 * from that search and do nothing when it finds none or dataSetValuesShown is off.
 */
#include "analyser/presentation/ItemMessage.h"

#include "analyser/presentation/ElementTreeModel.h"

DimseMessage* ItemMessage(const ElementTreeNode* item) {
    for (const ElementTreeNode* node = item; node != nullptr; node = node->Parent()) {
        const ElementTreeItem* record = node->Record();
        // value is untyped, so valueIsMessage must be 1 before the cast below is valid.
        if (record != nullptr && record->valueIsMessage == 1 && record->value != nullptr) {
            return const_cast<DimseMessage*>(static_cast<const DimseMessage*>(record->value));
        }
    }
    return nullptr;
}

void KeepItemValuesWhole(const ElementTreeNode* item) {
    DimseMessage* message = ItemMessage(item);
    if (message == nullptr || !message->dataSetValuesShown) return;
    // The temporary ends with this statement, so only what Keep() leaves behind lasts.
    DimseWholeValues(*message).Keep();
}

std::unique_ptr<DimseWholeValues> ItemValuesWhole(const ElementTreeNode* item) {
    DimseMessage* message = ItemMessage(item);
    if (message == nullptr || !message->dataSetValuesShown) return nullptr;
    return std::make_unique<DimseWholeValues>(*message);
}
