// The report browser's XML document (possibly edited) back into an element list.
//
// Only the root's children are read. Each element's tag comes from the last eight characters
// of its name, its VR from its "vr" attribute, else from the dictionary, else none (its text is
// then the value). An element is a sequence when its VR is SQ, or, with no VR known, when its
// name holds "_Sequence_" after its first character; its child elements that have children of
// their own are its items. Texts are encoded in the set the document's Specific Character Set
// (0008,0005) names (an item's own inside it); a character that set cannot hold fails the
// conversion. Nodes that are not elements add "Invalidate XML node: <name>" to the error text
// and are skipped.
#pragma once

#include <cstdint>
#include <string>

#include "core/DcmHandle.h"
#include "reportbrowser/convert/GroupLengthLayout.h"
#include "xml/XmlDocument.h"

// What a conversion is told beyond the document, and what it tells back beyond its lines.
struct XmlConversion {
    // Where the lists get group-length elements: null leaves the core's default (every group
    // led by one); a layout (also an empty one) gives them only at its places.
    const GroupLengthLayout* groupLengths = nullptr;
    // The place of the list being filled (see GroupLengthLayout::ItemPlace).
    std::string place;
    // Receives the first failure in words for the user (the element and what it cannot take);
    // may be null.
    std::string* fault = nullptr;
};

// 0 when every child of the root was converted or skipped; 1 when one failed (the list holds
// what was converted before it) or the document has no root.
int XmlDomToElemList(DcmHandle* list, const xml::Document& document, std::string* errorText,
                     int32_t transferSyntaxIndex, const XmlConversion& conversion = {});

// 0 element added; 1 failure; 3 the node is not an element (skipped).
int XmlNodeToElem(DcmHandle* list, xml::Node node, std::string* errorText, int32_t transferSyntaxIndex,
                  const std::string& characterSet, const XmlConversion& conversion = {});

// 0 when every item was added to the sequence element pushed last into list; 1 on failure.
int XmlSequenceToElemList(DcmHandle* list, xml::Node node, std::string* errorText, int32_t transferSyntaxIndex,
                          const std::string& characterSet, const XmlConversion& conversion = {});
