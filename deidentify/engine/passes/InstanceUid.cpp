#include "deidentify/engine/passes/InstanceUid.h"

#include <algorithm>
#include <array>

#include "core/CDcmDictionary.h"
#include "core/TextFormat.h"

namespace {

// The standard's root: UIDs below it are defined by the standard, never made for one instance
// (well-known frames of reference and printer instances included, which identify nothing).
constexpr std::string_view kStandardRoot = "1.2.840.10008.";

constexpr uint32_t Tag(uint16_t group, uint16_t element) { return (static_cast<uint32_t>(group) << 16) | element; }

// UI elements whose values name classes, transfer syntaxes, implementations or coding
// resources, in ascending order: by their names, SOP class, transfer syntax, implementation
// class, coding scheme, context, mapping resource and private record type UIDs, nothing else.
// Elements that name who or what made a thing (creator, organisation, device, device class,
// repository UIDs) are not here, in the meta group as in the data set: they may point at a site
// or one device, and are replaced.
constexpr std::array kSharedUidTags = {
    Tag(0x0000, 0x0002),  // Affected SOP Class UID
    Tag(0x0000, 0x0003),  // Requested SOP Class UID
    Tag(0x0002, 0x0002),  // Media Storage SOP Class UID
    Tag(0x0002, 0x0010),  // Transfer Syntax UID
    Tag(0x0002, 0x0012),  // Implementation Class UID
    Tag(0x0002, 0x0032),  // RTV Communication SOP Class UID
    Tag(0x0004, 0x1432),  // Private Record UID (a record type)
    Tag(0x0004, 0x1510),  // Referenced SOP Class UID in File
    Tag(0x0004, 0x1512),  // Referenced Transfer Syntax UID in File
    Tag(0x0004, 0x151A),  // Referenced Related General SOP Class UID in File
    Tag(0x0008, 0x0016),  // SOP Class UID
    Tag(0x0008, 0x001A),  // Related General SOP Class UID
    Tag(0x0008, 0x001B),  // Original Specialized SOP Class UID
    Tag(0x0008, 0x0062),  // SOP Classes in Study
    Tag(0x0008, 0x010C),  // Coding Scheme UID
    Tag(0x0008, 0x0117),  // Context UID
    Tag(0x0008, 0x0118),  // Mapping Resource UID
    Tag(0x0008, 0x1150),  // Referenced SOP Class UID
    Tag(0x0008, 0x115A),  // SOP Classes Supported
    Tag(0x0008, 0x3002),  // Available Transfer Syntax UID
    Tag(0x0034, 0x0003),  // Flow Transfer Syntax UID
    Tag(0x0400, 0x0010),  // MAC Calculation Transfer Syntax UID
    Tag(0x0400, 0x0510),  // Encrypted Content Transfer Syntax UID
    Tag(0x3010, 0x0052),  // Pertinent SOP Classes in Study
    Tag(0x3010, 0x0053),  // Pertinent SOP Classes in Series
};
static_assert(std::is_sorted(kSharedUidTags.begin(), kSharedUidTags.end()));

}  // namespace

bool IsSharedUidTag(uint16_t group, uint16_t element) {
    return std::binary_search(kSharedUidTags.begin(), kSharedUidTags.end(), Tag(group, element));
}

bool IsRegisteredUid(std::string_view uid) {
    const std::string text = Trimmed(uid);
    if (text.empty()) return false;
    if (text.size() > kStandardRoot.size() && text.compare(0, kStandardRoot.size(), kStandardRoot) == 0) return true;
    const CDcmDictionary* dictionary = CDcmDictionary::GetInstance();
    std::string name, type, part;
    return dictionary != nullptr && dictionary->LookupUID(text, name, type, part) == 0;
}

bool IsInstanceUid(uint16_t group, uint16_t element, std::string_view uid) {
    return !Trimmed(uid).empty() && !IsSharedUidTag(group, element) && !IsRegisteredUid(uid);
}

std::vector<std::string> SplitUidValues(std::string_view text) {
    std::vector<std::string> values;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\\', start);
        values.push_back(Trimmed(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) return values;
        start = end + 1;
    }
}

bool HasUidForm(const std::string& text) {
    const std::vector<std::string> values = SplitUidValues(text);
    for (const std::string& value : values) {
        if (value.empty() || value.size() > 64) return false;
        size_t components = 0;
        size_t start = 0;
        while (true) {
            const size_t end = value.find('.', start);
            const std::string_view c =
                std::string_view(value).substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (c.empty() || (c.size() > 1 && c[0] == '0')) return false;
            if (!std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
            ++components;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (components < 3) return false;
    }
    return true;
}
