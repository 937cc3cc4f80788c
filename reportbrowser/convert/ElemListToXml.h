// A DICOM element list as the report browser's XML document:
//
//   <?xml version="1.0"?>
//   <?xml-stylesheet type="text/xsl" href="SRParser.xsl"?>
//   <!--PALINDOR transfered DICOM elemlist to XML DOM object.-->
//   <DICOMXMLConverted created="using RIRAREvez" href="report.dcm.xml">
//   	<Patients_Name_00100010>DOE^JOHN</Patients_Name_00100010>
//   	<Content_Sequence_0040A730>
//   		<Item>...</Item>
//   	</Content_Sequence_0040A730>
//   </DICOMXMLConverted>
//
// One element per data element (group lengths left out), named by the dictionary and ending in
// the tag's eight hexadecimal digits; sequences hold "Item" elements; tabs and line ends are
// text nodes of the document. Texts are decoded from the data set's Specific Character Set
// (an item's own inside it). An element whose VR is not the dictionary's carries it in the
// attribute "vr" ("UN" when it has none). Problems with single elements add a line to the
// error text and never stop the conversion.
#pragma once

#include <cstdint>
#include <string>

#include "core/DcmHandle.h"
#include "xml/XmlDocument.h"

// Builds the document for the list (whose elements it gives back afterwards). The root's
// "href" is fileName. 0; 1 when the temporary list cannot be made; 2 for bad arguments.
int ElemListToXmlDocument(DcmHandle* list, const std::string& fileName, xml::Document& document,
                          std::string* errorText, int32_t transferSyntaxIndex);

// The document ElemListToXmlDocument builds, saved as UTF-8 to xmlPath (replacing a file there),
// written as it is made: the tree is never held in memory.
// 0; 1 when the list or the file failed ("Failed to save DOM to file: <path>"); 2 for bad
// arguments (no list, no path, no error text).
int ElemListToXmlFile(DcmHandle* list, const char* xmlPath, std::string* errorText, int32_t transferSyntaxIndex);

// Appends the items of a sequence element to fragment, each "Item" after "\n" + indent + "\t".
// 0; 2 for bad arguments or when the item count cannot be read.
int SequenceToXml(DcmHandle* elem, xml::Document& document, xml::Node fragment, const std::string& indent,
                  std::string* errorText, int32_t transferSyntaxIndex, const std::string& characterSet);

// Appends the elements of an item list to fragment, each after "\n" + indent + "\t", then
// "\n" + indent. 0; 1 when the temporary list cannot be made; 2 for bad arguments.
int ItemToXml(DcmHandle* item, xml::Document& document, xml::Node fragment, const std::string& indent,
              std::string* errorText, int32_t transferSyntaxIndex, const std::string& characterSet);
