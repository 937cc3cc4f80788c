/*
 * Turns a numeric status into English text by searching a constant table built at compile time.
 * DcmGetErrorText does the search and reports a miss as a null pointer, and DcmErrorTextOrCode
 * builds on it to give a printable string in either case. Nothing here changes after compilation,
 * so concurrent calls share no mutable state.
 */
#include "core/DcmErrorText.h"

#include <array>
#include <utility>

namespace {

// The size is written out and must follow the rows: a row beyond 76 fails to compile, while a size
// too large leaves trailing {0, nullptr} pairs. Keys are bare numbers, so the compiler does not
// notice when a code in DcmError has no row; 4 is such a code, and a lookup of it finds nothing.
constexpr std::array<std::pair<int32_t, const char*>, 76> kErrorTexts = {{
    {0, "Success"},
    {1, "Unexpected error"},
    {2, "Data input error"},
    {3, "Out of memory"},
    {1000, "Association type error"},
    {1001, "DIMSE type error"},
    {1002, "Elemlist type error"},
    {1003, "Elem type error"},
    {1004, "Socket type error"},
    {1050, "Unable push elemlist"},
    {1051, "Command set write error"},
    {1052, "No data set"},
    {1053, "Object not created"},
    {1100, "UID error"},
    {1101, "Transfer syntax error"},
    {1102, "Elemlist to raw error"},
    {1103, "Raw to elemlist error"},
    {1104, "No accepted presentation"},
    {1105, "No DICOM file"},
    {1106, "DICOM dictionary not loaded"},
    {1107, "VR not found in Dictionary"},
    {1109, "VR not match value"},
    {1110, "VR not match"},
    {1111, "Elem push failed"},
    {1112, "Elem SQ pushed failed"},
    {1113, "No Elem in"},
    {1114, "No SQ Elem"},
    {1115, "Sop error"},
    {1116, "No Free Disk Space"},
    {1117, "Cannot open file"},
    {1118, "The source file changed after it was read"},
    {2000, "DIMSE No Affected SOP Class UID"},
    {2001, "DIMSE No Affected SOP Instance UID"},
    {2002, "DIMSE No Move Destination"},
    {2003, "DIMSE No Request SOP Class UID"},
    {2004, "DIMSE No Request SOP Instance UID"},
    {2005, "No Priority"},
    {2006, "No Attribute List"},
    {2500, "Elem not in list"},
    {2600, "No Called AE Title"},
    {2601, "No Calling AE Title"},
    {2602, "No Abstract Syntax Added"},
    {2700, "Can not read AAssociationRQ"},
    {2701, "Can not write AAssociationAC"},
    {2702, "Can not write AssociationRJ"},
    {2703, "Can not write AAssociationAB"},
    {2704, "Can not write DICOM data set"},
    {2800, "Transfer syntax not supported"},
    {2900, "Unexpected AAssociationRQ read"},
    {2901, "Unexpected AAssociationAC read"},
    {2902, "Unexpected AAssociationRJ read"},
    {2903, "Unexpected AReleaseRQ read"},
    {2904, "Unexpected AReleaseRP read"},
    {2905, "Unexpected AAbortRQ read"},
    {2906, "Unexpected no recognized read"},
    {2907, "Unexpected no data read"},
    {3000, "Socket link error"},
    {3001, "PDU connect corrupt"},
    {3002, "PDU no Interogate AAssociationAC"},
    {3003, "PDU reject permanent no reason given"},
    {3004, "PDU reject permanent local limit exceed"},
    {3005, "PDU reject permanent temporary congestion"},
    {3006, "PDU reject permanent Called AE Title not recognized"},
    {3007, "PDU reject permanent Calling AE Title not recognized"},
    {3008, "PDU reject permanent protocol version not supported"},
    {3009, "PDU reject permanent application context name not supported"},
    {3010, "PDU reject transient no reason given"},
    {3011, "PDU reject transient application context name not supported"},
    {3012, "PDU reject transient Calling AE Title not recognized"},
    {3013, "PDU reject transient Called AE Title not recognized"},
    {3014, "PDU reject transient protocol version not supported"},
    {3015, "PDU reject transient temporary congestion"},
    {3016, "PDU reject transient local limit exceed"},
    {3017, "Release write error"},
    {3018, "Abort write error"},
    {4000, "JPG Error"},
}};

}  // namespace

// The return value is 0 for a hit, a miss and a null argument alike, so a caller has to look at
// *text to learn whether the code was found. The pointer handed out refers to a string literal: it
// stays valid for the life of the program and must not be freed.
int DcmGetErrorText(int32_t code, const char** text) {
    if (text == nullptr) return 0;
    *text = nullptr;
    // A linear scan that does not rely on the rows being sorted; if a code were listed twice, the
    // first row would win.
    for (const auto& [c, t] : kErrorTexts) {
        if (c == code) {
            *text = t;
            break;
        }
    }
    return 0;
}

// Returns a std::string by value, so the composed fallback outlives the call. For example, 1117
// gives "Cannot open file", while 1108 matches no row and gives "unknown error 1108".
std::string DcmErrorTextOrCode(int32_t code) {
    const char* text = nullptr;
    DcmGetErrorText(code, &text);
    // The null test has to come first: it guards the dereference beside it and the conversion in
    // the return below, as building a std::string from a null pointer is undefined. An empty text
    // would count as missing too.
    if (text == nullptr || *text == '\0') return "unknown error " + std::to_string(code);
    return text;
}
