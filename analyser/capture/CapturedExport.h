// Captured PDUs and messages taken out to files: one PDU in its wire form, one message as the
// P-DATA-TF PDUs that would carry it, and a message's data set as a Part 10 file whose meta
// group describes the capture and whose data set is the captured bytes unchanged (or, once
// edited, the data set as it stands).
#pragma once

#include <cstdint>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"

class DcmBuffer;

// Saves the message's captured data-set bytes as a Part 10 file. 0; 2 without a message or
// path; 1101 when the message's transfer syntax cannot be told (no file is made); 1116 when
// the disk is full; 1117 when the file cannot be created or written.
[[nodiscard]] int DcmSaveMessageAsFile(const char* path, const PduListNode* pdus, const DimseMessage* message,
                         const char* sourceAeTitle);

// The same with the data set as the message's tree holds it now (edits included), encoded in
// the message's transfer syntax: for messages edited since the capture. 1101 also for a
// deflated transfer syntax, whose data set the tree cannot give back; 1103 when long values
// held only as far as they are shown cannot be read whole again.
[[nodiscard]] int DcmSaveEditedMessageAsFile(const char* path, const PduListNode* pdus, const DimseMessage* message,
                                             const char* sourceAeTitle);

// Writes one captured PDU into a new file as the flat-record writers emit it. 0; 2 without a
// node; 1116; 1117.
[[nodiscard]] int DcmExportPdu(const PduListNode* node, const char* path);

// Writes one captured message as P-DATA-TF PDUs (command set, then data set) into a new file.
// 0; 2 without a message; a writer's status when a set cannot be encoded; 1116; 1117.
[[nodiscard]] int DcmExportMessage(const DimseMessage* message, const char* path);

// Encode the command set (implicit VR little endian) or the data set (by the message's
// transfer syntax) as they stand and hand them to DcmWritePDataPdus. 0 or a writer's status;
// 1103 when long values held only as far as they are shown cannot be read whole again.
[[nodiscard]] int DcmExportCommandSet(const DimseMessage& message, DcmBuffer& output);
[[nodiscard]] int DcmExportDataSet(const DimseMessage& message, DcmBuffer& output);
