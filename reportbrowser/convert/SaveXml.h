// What page script's SaveXML does with the document it hands over, without the window around it.
#pragma once

#include <functional>
#include <string>

#include "reportbrowser/convert/GroupLengthLayout.h"

// Status when the text is not an XML document with a root element (nothing is written).
inline constexpr int kSaveXmlNotADocument = 2;
// Status when an XML file cannot be written (any earlier file stays as it was).
inline constexpr int kSaveXmlWriteFailed = 1117;

// Saves documentText:
// - option "PreferMeasurement" (exactly): over the existing file preferPath (already expanded);
//   0 without writing when the path is empty or names no file;
// - otherwise at the path askPath gives (empty: cancelled, 0): a name ending in ".xml" (any
//   case) as XML with the root's "href" set to the file name, any other as a DICOM file in
//   explicit VR little endian from source AE "Tambrel".
// Files are written under a temporary name and renamed over the target, so a failure keeps an
// earlier file. 0 when saved or nothing was asked; 2 for a text that is not a document; 1 when
// the document cannot be converted; 1117 when an XML file cannot be written; the DICOM writer's
// status otherwise. errorText receives the conversion's lines.
//
// groupLengths: where a DICOM file gets group-length elements (those of the file the document
// came from; an empty layout for none); null gives every group one. outcome, when not null,
// receives what happened in one sentence for the user: "Saved to <path>.", "Nothing saved: ..."
// (result 0 without writing) or "Save failed (<code>): ..." with the cause.
int SaveXmlDocument(const std::string& documentText, const std::string& option, const std::string& preferPath,
                    const std::function<std::string()>& askPath, std::string* errorText,
                    const GroupLengthLayout* groupLengths = nullptr, std::string* outcome = nullptr);
