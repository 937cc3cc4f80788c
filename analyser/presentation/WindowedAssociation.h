// The batch's outputs of one association written from one walk of a window over it
// (AssociationWindow): the text report, the DVT scripts and the MergeDPM text each take the units
// as the walk gives them (begin, each unit, end), so a long association is written once in the
// memory of a few of its PDUs and messages, whatever outputs were asked for.
//
// Each writer has its own presentation context: the report the caller's (it sets the endpoint
// texts there, as the report of the whole lists does), the scripts a copy, the MergeDPM text its
// own copies (MergeDpmWriter). Every walk of the whole lists began with an empty context map, and
// what else the presenters set in a context (the command name, the current message, the DVT
// lookup keys) each message presenter sets before it reads it; so a writer given its units in
// the same order writes what it wrote walking the whole lists, byte for byte. The report and the
// scripts write in the walk's order, which is the lists'; the MergeDPM text lists its sections in
// another order and puts each unit at its place in the lists (see MergeDpmWriter).
#pragma once

#include <cstdint>

#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/PresentationState.h"

class AssociationWindow;
class CCapturedAssociation;
class MergeDpmWriter;

struct WindowedWriters {
    CStdioFile* report = nullptr;  // the text report's file, or null
    // The DVT scripts of the acceptor and of the requestor, open, their peers set; both or none.
    PeerOutputFile* dvtAcceptor = nullptr;
    PeerOutputFile* dvtRequestor = nullptr;
    MergeDpmWriter* mergeDpm = nullptr;  // opened (MergeDpmWriter::Open), or null
};

// Writes the association from a window begun on it (AssociationWindow::Start::Window) to the end
// of the walk, when the association holds its remarks: the report block with them, the scripts'
// blocks (the caller closes the files) and the MergeDPM text.
void WriteWindowedAssociation(PresentationState& presentation, const CCapturedAssociation& association,
                              AssociationWindow& window, const WindowedWriters& writers, int32_t timeFormat);
