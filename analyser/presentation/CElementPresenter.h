// The presenter of one data element of a command set, a data set or a DICOM file: its
// dictionary name, VR and VM, the texts of its values in the element tree, the DVT script,
// the MergeDPM user information and the text report, the element rows of the tree with the
// dictionary checks, and setting a value from typed text.
//
// The presenter borrows the element node; the node (and the list that holds it) must outlive
// the presenter and every tree row made from it. The settings (current tree, report
// file, application character set, VerifyDICOM, current command and message) come from the
// presentation context the presenter is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "core/DcmElemNode.h"
#include "core/DcmVRTable.h"

class CStdioFile;

// How the values of an element are read and shown, by VR.
enum ElementValueClass : int32_t {
    ValueClassNone = 0,
    ValueClassUS = 1,          // unsigned 16-bit numbers
    ValueClassSS = 2,          // signed 16-bit numbers (SS, XS)
    ValueClassSL = 3,          // signed 32-bit numbers
    ValueClassUL = 4,          // unsigned 32-bit numbers
    ValueClassAT = 5,          // attribute tags
    ValueClassFL = 6,          // 32-bit floating point numbers
    ValueClassFD = 7,          // 64-bit floating point numbers
    ValueClassShortText = 8,   // AE, AS, CS, DA, DS, DT, IS, TM, UI
    ValueClassLongText = 9,    // LT, ST, UT
    ValueClassName = 10,       // LO, PN, SH
    ValueClassSequence = 11,   // SQ
    ValueClassBytes = 12,      // OB, OW, OF, UN, unknown, and long values
    ValueClassOT = 13,         // OT words
};

// Values longer than this many bytes are shown as raw bytes (except long texts and sequences).
inline constexpr uint32_t kElementLongValue = 16384;

// The three forms of FormatValues.
enum ElementValueForm : int32_t { ValueFormTree = 0, ValueFormDvt = 1, ValueFormMergeDpm = 2 };

class CElementPresenter : public CPresenter {
public:
    // Looks the element up in the dictionary. A null element gives an empty presenter whose
    // operations yield nothing.
    CElementPresenter(PresentationState& presentation, DcmElemNode* element, int32_t sentByRequestor);
    ~CElementPresenter() override;

    // "%c%c(%s)": own VR and dictionary VR ("Unknown" when the dictionary has none), or empty
    // for an element without its own VR. Sets the VR code (own VR, else the dictionary's first
    // two letters when there are any).
    std::string GetVRText();
    // The two letters to write into a DVT script: own VR, else the dictionary's first two
    // letters, else "OB" (VR code then unchanged). Sets the VR code.
    std::string GetVRCodeText();
    std::string GetShortVRText() { return GetVRCodeText(); }
    // Value class from the VR code, then the long-value rule.
    void UpdateValueClass();
    void ComputeValueClass() { UpdateValueClass(); }

    // Replaces the element's value with the value read from the text by the element's VR (the
    // dictionary's when the element has none): texts as given, numbers parsed ("\" separates
    // values), "GENERATE_UID" in a UI replaced by one new UID, raw-byte VRs take the content
    // of a named file or else the text. A named file that cannot be read leaves the element
    // as it was. False, with the element as it was, only when a new UID was asked for and
    // none could be made.
    bool SetValueFromText(std::string text);

    // ---- Value texts ----

    // Renders the values in the form (ElementValueForm). The three outputs are emptied first.
    // folder: where form 1 writes value files of raw bytes ("bin*"); empty means ".".
    void FormatValues(std::string& joined, std::vector<std::string>& values, std::vector<int32_t>& lengths,
                      int32_t form, const std::string& folder);
    // Tree content text with the meanings of Command Field, Priority, Data Set Type and UIDs;
    // sets the value class and the value-count text.
    void GetValueText(std::string& content, std::vector<std::string>& values, std::vector<int32_t>& lengths);
    // Meaning of a status (0000,0900) value for the context's current command and message.
    std::string GetStatusMeaning() const;

    // ---- Exports ----

    // DVT script lines of the element and its children. valueFolder is the folder of the
    // output file, where value files ("bin*") and item-data files ("B08C*") are made; empty
    // means ".".
    void WriteDvtElement(const std::string& indent, CStdioFile& file, const std::string& transferSyntaxUid,
                         const std::string& marker, const std::string& valueFolder = std::string());
    // MergeDPM element block; vrOverride is DcmVRCode('O','T') or 0.
    void WriteMergeDpmElement(const std::string& indent, CStdioFile& file, uint16_t vrOverride = 0);
    // Text report lines into the context's report file.
    void WriteReportElement(const std::string& indent);

    // ---- Element tree ----

    // Inserts the element row (with its Length, VR, VM and value rows, and its children) under
    // parent after `after`; dataSetList and source are recorded for pixel data and editing;
    // previousRow is the record of a row being replaced, or null; newRow (optional) receives
    // the element row. Returns the element's remarks.
    std::string InsertTreeItem(ElementTreeHandle parent, DcmElemNode* dataSetList, DcmElemNode** source,
                               ElementTreeModel::InsertAfter after, const ElementTreeItem* previousRow,
                               ElementTreeHandle* newRow);

    // ---- Fields ----
    DcmElemNode* Element() const { return element_; }
    const std::string& ValueText() const { return valueText_; }
    uint16_t VRCode() const { return vrCode_; }
    void SetVRCode(uint16_t code) { vrCode_ = code; }
    const std::string& DictionaryVR() const { return dictVR_; }
    const std::string& Name() const { return name_; }
    const std::string& VM() const { return vm_; }
    int32_t Registered() const { return registered_; }
    const std::string& ValueCountText() const { return valueCountText_; }
    int32_t ValueClass() const { return valueClass_; }
    // Converter name of the element's data set (empty: none).
    const std::string& CharacterSet() const { return charset_; }
    void SetCharacterSet(std::string charset) { charset_ = std::move(charset); }

private:
    void FormatNumbers(std::string& joined, std::vector<std::string>& values, std::vector<int32_t>& lengths,
                       int32_t form) const;
    void FormatStrings(std::string& joined, std::vector<std::string>& values, std::vector<int32_t>& lengths,
                       int32_t form) const;
    void FormatBytes(std::string& joined, std::vector<std::string>& values, std::vector<int32_t>& lengths,
                     int32_t form, const std::string& folder) const;
    std::string InsertValueRows(ElementTreeHandle elementRow, ElementTreeHandle lengthRow, bool verify,
                                const std::string& content, const std::vector<std::string>& values,
                                const std::vector<int32_t>& lengths);

    DcmElemNode* element_ = nullptr;
    std::string valueText_;
    uint16_t vrCode_ = 0;
    std::string dictVR_;
    std::string name_;
    std::string vm_;
    int32_t registered_ = 0;
    std::string valueCountText_;
    int32_t valueClass_ = ValueClassNone;
    std::string charset_;
};

// Whether SetValueFromText stores the text of a VR as it stands (the text VRs, UI included).
bool IsTextValueVR(uint16_t vr);

// The labelled form of one person name value: "fam:", ";given:", ";middle:", ";prefix:",
// ";suffix:" in front of the non-empty components; leading ";" removed.
std::string FormatPersonName(std::string text);

// The length remark for a value of the VR, or empty: "length %d exceeds DICOM defined max
// length %d; ", "length %d does not equal DICOM defined fixed length %d; " or "length %d deos
// not equal DICOM defined fixed length %d or %d; ". Null limits give no remark.
std::string GetLengthCheckText(const DcmVRInfo* limits, uint32_t length);
inline std::string CheckValueLength(const DcmVRInfo* limits, uint32_t length) {
    return GetLengthCheckText(limits, length);
}

// The converter name of a Specific Character Set element (its second value when it has
// several); empty for no conversion or a null element.
void GetCharsetFromSpecificCharacterSet(const DcmElemNode* element, std::string& converterName);

// The fields between delimiter characters, with the empty fields of leading delimiters and of
// runs of two or more delimiters.
std::vector<std::string> SplitFields(std::string_view text, std::string_view delimiters);

// Whether a value count fits one VM expression of the dictionary ("1", "1-3", "2-n", ...).
bool CheckValueMultiplicity(std::string_view vm, int32_t count);

// Side files of the exports, made in a folder with a name that no other file has: "<prefix>"
// followed by eight hexadecimal digits and ".tmp", created exclusively. The digits number the
// files of a folder and prefix in the order they are made (00000001 first in an empty folder;
// numbers of files already there are stepped over), so a run is reproducible. CreateSideFile leaves
// the new file empty and returns its name without folder; WriteSideFile also writes the bytes
// (a file that cannot be written whole is removed). Both return an empty name on failure and
// log it.
std::string CreateSideFile(const std::string& folder, std::string_view prefix);
std::string WriteSideFile(const std::string& folder, std::string_view prefix, const uint8_t* bytes, size_t size);
// Logs an export failure (the event log's error level, or standard error without a log).
void LogElementExportFailure(const std::string& message);

// Whether a dictionary VR alternative (one field of the dictionary's VR text) admits the
// element's own VR: a plain substring, or the pseudo-VRs OX (OB, OW) and XS (US, SS).
bool DictionaryVRAdmits(std::string_view dictionaryVR, std::string_view ownVR);
