// Which UID values name one instance (a study, series, image, frame of reference, concatenation,
// dimension organisation, device ...) and so identify, and which name something every file of
// its kind shares: a class, a transfer syntax, an implementation, a coding resource, or a UID the
// standard registers. The element pass replaces the first kind through the run's map and leaves
// the second.
//
//   IsSharedUidTag(0x0008, 0x0016);                   // true: SOP Class UID
//   IsRegisteredUid("1.2.840.10008.1.2.1");           // true: a transfer syntax
//   IsInstanceUid(0x0020, 0x0200, "1.2.826.0.1.7");   // true: a synchronization frame of reference
//   SplitUidValues(" 1.2\\3.4 ");                     // {"1.2", "3.4"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether the tag's values always name a class, a transfer syntax, an implementation or a coding
// resource: SOP class UIDs in every place they are referenced, (0002,0010), (0002,0012),
// (0004,1512), coding scheme and context UIDs, and the like.
bool IsSharedUidTag(uint16_t group, uint16_t element);

// Whether the UID (white space around it ignored) is one the standard defines: any UID under the
// standard's own root, which instances never use, or one the loaded dictionary registers.
bool IsRegisteredUid(std::string_view uid);

// Whether a UID value of the tag names an instance: not empty, the tag not one of
// IsSharedUidTag and the value not IsRegisteredUid.
bool IsInstanceUid(uint16_t group, uint16_t element, std::string_view uid);

// The values of a multi-valued UI text, each trimmed; one empty value for an empty text.
std::vector<std::string> SplitUidValues(std::string_view text);

// Whether every value of the text has the form of a UID: components of digits without leading
// zeros, separated by dots, at most 64 characters. At least three components, so that a decimal
// number ("1.5") of a tag no one knows is never taken for one.
bool HasUidForm(const std::string& text);
