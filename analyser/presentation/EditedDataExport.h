// The service elements of an association written back to wire format, one file per unit, as
// stream files a folder import or a replay reads: each message once (its current command and
// data set as P-DATA-TF PDUs), a P-DATA-TF PDU whose fragments belong to no message once as it
// was captured, every other PDU as it was captured.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct DimseMessage;
struct PduListNode;

// Writes the units into the folder, named "<n * 1000>_<address>_<port>" (n = 1, 2, ... over the
// units written, at least ten digits) after the peer that received each. Without PDUs nothing is
// written. 0, or the status of the file that failed (1116 a full disk, 1117 a file that cannot be
// created or written, a writer's status for a set that cannot be encoded) with failedPath naming
// it; nothing after it is written.
// `edited`, when given, names the message written for the unit at each place in that order
// (0, 1, ... over PDUs and messages): one held elsewhere as edited, or null for the list's own.
int ExportEditedData(const PduListNode* pdus, const DimseMessage* messages, const std::string& folder,
                     std::string& failedPath,
                     const std::function<const DimseMessage*(size_t unit)>& edited = nullptr);
