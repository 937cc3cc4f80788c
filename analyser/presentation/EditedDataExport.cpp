/*
 * Writes the units of an association to numbered stream files and stops writing at the first
 * failure. One callback takes PDUs and the other messages; both share the unit index, the file
 * number and the status kept in the enclosing function. After a failure the walk goes on, but its
 * callbacks write nothing more.
 */
#include "analyser/presentation/EditedDataExport.h"

#include <cstdint>
#include <filesystem>

#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/StreamFiles.h"
#include "analyser/presentation/AssociationUnits.h"
#include "core/DcmError.h"

int ExportEditedData(const PduListNode* pdus, const DimseMessage* messages, const std::string& folder,
                     std::string& failedPath, const std::function<const DimseMessage*(size_t unit)>& edited) {
    size_t unit = 0;
    int status = DcmSuccess;
    uint64_t number = 0;
    auto pathFor = [&](const Ipv4Address& address, uint16_t port) {
        // Raised before use, so the first file gets 1000 and the third 3000.
        ++number;
        return (std::filesystem::path(folder) / FormatStreamFileName(number * 1000, address, port)).string();
    };
    ForEachAssociationUnit(
        pdus, messages,
        [&](const PduListNode& node) {
            // PDUs count as well, because edited is asked by place in the whole walk.
            ++unit;
            if (status != DcmSuccess) return;
            const std::string path = pathFor(node.receiverIp, node.receiverPort);
            status = DcmExportPdu(&node, path.c_str());
            if (status != DcmSuccess) failedPath = path;
        },
        [&](const DimseMessage& listed) {
            const DimseMessage* held = edited ? edited(unit) : nullptr;
            ++unit;
            if (status != DcmSuccess) return;
            const DimseMessage& message = held != nullptr ? *held : listed;
            const std::string path = pathFor(message.receiverIp, message.receiverPort);
            status = DcmExportMessage(&message, path.c_str());
            if (status != DcmSuccess) failedPath = path;
        });
    return status;
}
