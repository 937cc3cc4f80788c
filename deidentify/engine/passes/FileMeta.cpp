/*
 * Makes the preamble and the meta group match the data set that is about to be written.
 * CompleteFileMeta first drops meta elements whose values do not fit, then sets the required ones,
 * adding log lines as it goes. It takes the SOP UIDs from the data set as it stands, so it has to
 * run after anything that changes them. The nodes must be in tag order, because the cleaning walk
 * ends at the first group above 0002.
 */
#include "deidentify/engine/passes/FileMeta.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/CDcmDictionary.h"
#include "core/DcmElemTree.h"
#include "core/DcmFile.h"
#include "core/TextFormat.h"
#include "core/upperlayer/DcmImplementation.h"
#include "deidentify/engine/passes/ElementValue.h"

namespace {

constexpr uint32_t kPreambleBytes = 132;  // 128 bytes and "DICM"

constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
// The closing dot matters: the implicit syntax itself does not begin with this text, so the prefix
// test turns it down.
constexpr const char* kTransferSyntaxRoot = "1.2.840.10008.1.2.";

uint16_t DictionaryVR(uint16_t group, uint16_t element) {
    uint16_t vr = 0;
    if (DcmDictGetVRAndName(group, element, &vr, nullptr, 0) != 0) vr = 0;
    return vr;
}

// The value's bytes without trailing padding (zero bytes and spaces).
std::string RawText(const DcmElemNode& node) {
    // Unlike ValueText this keeps inner zero bytes, so the checks below see them and reject a
    // value that would look acceptable when cut at the first zero.
    if (!HasValue(node)) return {};
    std::string text(reinterpret_cast<const char*>(node.value), node.valueLength);
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

bool Printable(const std::string& text, size_t maxLength) {
    // The backslash separates values in DICOM text, so refusing it admits a single value only.
    // Bytes above 0x7E fail whether char is signed or not.
    return text.size() <= maxLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; });
}

// Whether the node's value can stand under that VR in the meta group.
bool Fits(const DcmElemNode& node, uint16_t vr) {
    if (node.hasChildren != 0 || node.valueLength == kDcmUndefinedLength) return false;
    const std::string text = RawText(node);
    switch (vr) {
        case DcmVRCode('U', 'I'): return text.empty() || IsUidText(text);
        case DcmVRCode('A', 'E'): case DcmVRCode('S', 'H'): return Printable(text, 16);
        case DcmVRCode('L', 'O'): return Printable(text, 64);
        case DcmVRCode('U', 'R'): return Printable(text, 0xFFFFFFFEu);
        case DcmVRCode('U', 'L'): return node.valueLength == 4;
        case DcmVRCode('O', 'B'): return true;
        // A VR without a case counts as not fitting, so CompleteFileMeta removes such an element.
        default: return false;
    }
}

// A UID padded with a zero byte to even length.
std::string PaddedUid(std::string uid) {
    if (uid.size() % 2 != 0) uid += '\0';
    return uid;
}

// The top-level node of that tag, or null.
DcmElemNode* TopLevel(DcmElemNode* head, uint16_t group, uint16_t element) {
    DcmElemNode* found = nullptr;
    if (DcmFindElemNode(head, nullptr, group, element, &found) != 0) return nullptr;
    return found;
}

// Sets (adding it when missing) the meta element to these bytes and VR; the line says what changed.
void SetMeta(DcmElemNode*& head, uint16_t element, uint16_t vr, const std::string& bytes, const char* why,
             std::vector<std::string>& lines) {
    DcmElemNode* node = TopLevel(head, 0x0002, element);
    const std::string tag = FormatText("0002%04X", element);
    if (node == nullptr) {
        node = DcmNewElemNode();
        if (node == nullptr) throw std::bad_alloc();
        node->group = 0x0002;
        node->element = element;
        if (DcmInsertElemNode(head, node, 1, nullptr) != 0) {
            DcmReleaseElemNodes(node);
            throw std::bad_alloc();
        }
        lines.push_back(FormatText("Element %s: is inserted (%s).\r\n", tag.c_str(), why));
    } else if (node->hasChildren != 0 || !HasValue(*node) ||
               std::string(reinterpret_cast<const char*>(node->value), node->valueLength) != bytes) {
        lines.push_back(FormatText("Element %s: is set (%s).\r\n", tag.c_str(), why));
    }
    // SetNodeValue refuses a node with children, so they are released first; after that, false can
    // come only from a value that is too long.
    if (node->hasChildren != 0) {
        DcmReleaseElemNodes(node->children);
        node->children = nullptr;
        node->hasChildren = 0;
    }
    if (!SetNodeValue(*node, bytes)) throw std::bad_alloc();
    node->vr = vr;
}

}  // namespace

bool IsUidText(const std::string& text) {
    // Refusing a leading dot also keeps text[i - 1] below from reading before the start, since a
    // text with a dot at index 0 never reaches the loop.
    if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (text[i - 1] == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string TransferSyntaxToWrite(DcmEncoding dataSetEncoding, const std::string& named) {
    // The real encoding outranks the name: an implicit data set that names 1.2.840.10008.1.2.1
    // still gets 1.2.840.10008.1.2.
    if (dataSetEncoding == DcmImplicitVRLittleEndian) return kImplicitLittle;
    if (dataSetEncoding == DcmExplicitVRBigEndian) return kExplicitBig;
    // The deflated syntaxes: the data set is written as it was inflated.
    if (named == "1.2.840.10008.1.2.4.95") return "1.2.840.10008.1.2.4.94";
    // Must come before the prefix test, which would otherwise return the deflated syntax
    // unchanged.
    if (named == "1.2.840.10008.1.2.1.99") return kExplicitLittle;
    // Every other syntax of the standard but the two plain ones is explicit VR little endian
    // (the compressed ones among them).
    if (IsUidText(named) && named.rfind(kTransferSyntaxRoot, 0) == 0 && named != kExplicitBig) return named;
    // Reached for a missing or malformed name, a syntax outside the standard's root, and a name of
    // implicit or big endian that contradicts the encoding.
    return kExplicitLittle;
}

void CompleteFileMeta(DcmElemNode*& head, DcmFileHeader& header, std::vector<std::string>& lines) {
    if (header.preambleLength != kPreambleBytes || header.preamble == nullptr) {
        DcmFreeFileHeader(&header);
        header.preamble = new uint8_t[kPreambleBytes]();
        std::memcpy(header.preamble + 128, "DICM", 4);
        header.preambleLength = kPreambleBytes;
    }
    header.metaEncoding = DcmExplicitVRLittleEndian;

    // Elements whose value cannot stand in the meta group go; the others get the dictionary's VR.
    for (DcmElemNode *previous = nullptr, *node = head; node != nullptr && node->group <= 0x0002;) {
        DcmElemNode* next = node->next;
        const uint16_t vr = node->group == 0x0002 ? DictionaryVR(node->group, node->element) : 0;
        // These three are set further down whatever they hold, so they are spared here. The
        // transfer syntax has to survive, since its old name is read before it is replaced.
        const bool regenerated = node->group == 0x0002 && (node->element == 0x0000 || node->element == 0x0001 ||
                                                           node->element == 0x0010);
        if (node->group == 0x0002 && !regenerated && (vr == 0 || !Fits(*node, vr))) {
            lines.push_back(FormatText("Element %04X%04X: is removed, its value does not fit the file meta group.\r\n",
                                       node->group, node->element));
            if (previous == nullptr) {
                head = next;
            } else {
                previous->next = next;
            }
            // Cut from its neighbour, so the release gets a list of one node. previous stays put,
            // as it is still the node in front of next.
            node->next = nullptr;
            DcmReleaseElemNodes(node);
        } else {
            if (vr != 0) node->vr = vr;
            previous = node;
        }
        node = next;
    }

    const uint16_t kUL = DcmVRCode('U', 'L');
    const uint16_t kOB = DcmVRCode('O', 'B');
    const uint16_t kUI = DcmVRCode('U', 'I');
    SetMeta(head, 0x0000, kUL, std::string(4, '\0'), "the meta group's length", lines);
    // The length 2 is given because a plain C string would end at its first zero byte and give an
    // empty value.
    SetMeta(head, 0x0001, kOB, std::string("\0\1", 2), "the meta information version", lines);
    // SOP class and instance: the data set's, else the meta group's own.
    const struct {
        uint16_t metaElement;
        uint16_t dataSetElement;
    } pairs[] = {{0x0002, 0x0016}, {0x0003, 0x0018}};
    for (const auto& pair : pairs) {
        const DcmElemNode* source = TopLevel(head, 0x0008, pair.dataSetElement);
        const std::string uid = source != nullptr && source->hasChildren == 0 ? RawText(*source) : std::string();
        // Without a valid UID in the data set, what the meta group still holds after the cleaning
        // stays.
        if (IsUidText(uid)) {
            SetMeta(head, pair.metaElement, kUI, PaddedUid(uid), "as the data set names it", lines);
        }
    }
    DcmElemNode* syntax = TopLevel(head, 0x0002, 0x0010);
    // The name is copied out before SetMeta overwrites its node. For explicit little endian data
    // named 1.2.840.10008.1.2.1.99 the result is 1.2.840.10008.1.2.1, 19 characters padded to 20
    // bytes.
    const std::string named = syntax != nullptr && syntax->hasChildren == 0 ? RawText(*syntax) : std::string();
    SetMeta(head, 0x0010, kUI, PaddedUid(TransferSyntaxToWrite(header.dataSetEncoding, named)),
            "the transfer syntax the data set is written in", lines);
    if (const DcmElemNode* implementation = TopLevel(head, 0x0002, 0x0012);
        implementation == nullptr || RawText(*implementation).empty()) {
        SetMeta(head, 0x0012, kUI, PaddedUid(ImplementationClassUID), "the implementation class", lines);
    }
}
