// Texts of a captured DIMSE message: the command name from its Command Field, the SOP class UID
// of its command set and the name of its transfer syntax.
#pragma once

#include <cstdint>
#include <string>

class CDcmDictionary;
struct DimseMessage;
struct PresentationState;

// GetCommandNameText (the name of a Command Field value) lives with the replay's message reader.
#include "analyser/capture/ReplayMessages.h"

// Sets the context's current command name from the first (0000,0100) of the command set that
// has a value; "UNKNOWN_SE" without one. Returns the name.
const std::string& ComputeCommandName(PresentationState& presentation, const DimseMessage& message);

// The value of the first (0000,0002) or (0000,0003) of the command set with a non-empty value,
// ending at its first zero byte; empty without one.
std::string GetSopClassUidText(const DimseMessage& message);

// The dictionary name of the message's transfer syntax: by its UID-table index or, for a
// negative index, the accepted transfer syntax of that context in the association's accept.
std::string GetTransferSyntaxName(const CDcmDictionary* dictionary, const DimseMessage& message);
