// The MergeDPM user-information text of one captured association as the batch export writes
// it: the (empty) user information, the TCP/IP statistics of both byte streams, the association
// information, the PDU information and the service elements of both sides.
#pragma once

#include "analyser/presentation/AssociationWriters.h"

class CCapturedAssociation;

// Writes the text into the file; the file's peer fields are set and changed here.
void WriteMergeDpmUserInfo(PresentationState& presentation, PeerOutputFile& file, const CCapturedAssociation& association);
