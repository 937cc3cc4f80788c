// The MergeDPM user-information text of one captured association: the user information, the
// TCP/IP statistics of both byte streams, the association information, the PDU information and
// the service elements of both sides. The batch export writes it with empty user fields, the
// connection window with what the user typed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "analyser/presentation/AssociationWriters.h"

class CCapturedAssociation;

// The user's fields in the order of their lines: hospital name, city, country; person name,
// e-mail, phone; system 1 manufacturer, name, version, AE title, IP, TCP port, max PDU length,
// conformance statement; the same eight for system 2; the interoperability results.
struct MergeDpmUserInfo {
    static constexpr size_t kFields = 23;
    std::array<std::string, kFields> fields;
};

// Writes the text from "<Begin of file>" to "<End of file>" and its line end into the file; the
// file's peer fields are set and changed here. The service elements carry the times as the flag
// and the format say.
void WriteMergeDpmUserInfo(PresentationState& presentation, PeerOutputFile& file, const CCapturedAssociation& association,
                           const MergeDpmUserInfo& user = {}, int32_t showTimes = 1, int32_t timeFormat = 0);
