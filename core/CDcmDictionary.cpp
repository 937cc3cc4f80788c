/*
 * Answers what name, VR, VM and status a DICOM tag has, and what a UID stands for, from a
 * dictionary loaded out of a text file or database. Loaded data sits in a state that is never
 * changed once published: Open fills a copy and swaps it in, while lookups go on in the old one.
 * Each publication takes a new number from a process-wide counter, by which threads notice that
 * their kept state or VR answers are out of date. Tag lookups try the exact entry, then the
 * wildcard entries, then the group length rule. DcmDictGetVRAndName serves the single shared
 * instance and reports a miss while none exists.
 */
#include "core/CDcmDictionary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/DcmDictCompiled.h"
#include "core/DcmDictDatabase.h"
#include "core/DcmDictText.h"
#include "core/DcmMessageBox.h"

namespace {

// Guards creation and destruction only. Readers use the atomic pointer below and take no lock.
std::mutex g_instanceMutex;
std::unique_ptr<CDcmDictionary> g_instanceOwner;
std::atomic<CDcmDictionary*> g_instance{nullptr};
// Versions of published states: a number names one state of one dictionary.
std::atomic<uint64_t> g_versions{0};

// ASCII only, so the result does not depend on the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// Always four upper-case digits, 0x001A as "001A"; a 16-bit value cannot need more.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

// The group text read as a hexadecimal number, as far as it has hexadecimal digits.
uint32_t LeadingHex(const std::string& text) {
    uint32_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Stops at the first other character, so "60xx" gives 0x60.
        if (digit < 0) break;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

// Settings written on the other platform name the file with "\" separators.
std::filesystem::path ResolvePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // A bare file name is placed in the current folder; a path with a separator stays as given. If
    // the current folder cannot be read, the name is used alone.
    if (path.find('/') == std::string::npos) {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::current_path(ec);
        if (!ec) return folder / path;
    }
    return path;
}

// The length test keeps size() - 4 from wrapping around on a short path.
std::string LastFour(const std::string& path) {
    return path.size() < 4 ? path : path.substr(path.size() - 4);
}

// Database failures are shown in an error box; the box records the text in the event log
// (logging it here as well would put the same error in the log twice).
void ReportDatabaseError(const std::string& text) {
    DcmMessageBox("", text, DcmMbOk | DcmMbIconError);
}

}  // namespace

// Later calls do nothing. The pointer is stored after construction has finished, so no reader sees
// a half-built dictionary.
void CDcmDictionary::CreateInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instanceOwner) return;
    g_instanceOwner = std::make_unique<CDcmDictionary>();
    g_instance.store(g_instanceOwner.get());
}

CDcmDictionary* CDcmDictionary::GetInstance() { return g_instance.load(); }

// The pointer is cleared before the object goes, but one fetched earlier is not protected: no
// thread may still be using the dictionary here.
void CDcmDictionary::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance.store(nullptr);
    g_instanceOwner.reset();
}

// An empty content is set up at once, so lookups before the first Open find no entry instead of
// meeting a null pointer. The version starts at 1 or higher, which leaves 0 to mean "nothing seen
// yet" in the per-thread caches.
CDcmDictionary::CDcmDictionary() {
    auto state = std::make_shared<State>();
    state->content = std::make_shared<DcmDictContent>();
    state_.store(std::move(state));
    version_.store(g_versions.fetch_add(1) + 1);
}

CDcmDictionary::~CDcmDictionary() = default;

std::shared_ptr<const CDcmDictionary::State> CDcmDictionary::Snapshot() const { return state_.load(); }

// Saves the shared pointer copy on each lookup: while the version is unchanged, the thread uses
// the state it already holds. The reference is good until this thread's next call that sees
// another version, so it must not be kept. A thread also keeps an old state alive until it looks
// something up again.
const CDcmDictionary::State& CDcmDictionary::Current() const {
    struct Seen {
        uint64_t version = 0;
        std::shared_ptr<const State> state;
    };
    // One slot serves all dictionaries of the thread. This works because version numbers are never
    // shared between dictionaries.
    thread_local Seen seen;
    // Read before the state: if a publication falls in between, the thread holds the newer state
    // under the older number and merely fetches again next time.
    const uint64_t version = version_.load(std::memory_order_acquire);
    if (seen.version != version || seen.state == nullptr) {
        seen.state = Snapshot();
        seen.version = version;
    }
    return *seen.state;
}

// The state must be stored before the version. In the other order a thread could file the old
// state under the new number and keep it.
void CDcmDictionary::Publish(std::shared_ptr<const State> state) {
    state_.store(std::move(state));
    version_.store(g_versions.fetch_add(1) + 1, std::memory_order_release);
}

// Returns 1 after publishing and 0 when loading fails; each failure returns before Publish, so the
// previous dictionary stays in use. The lock makes concurrent calls run one after the other, so
// none starts from a state that another is replacing.
int CDcmDictionary::Open(std::string path) {
    std::lock_guard<std::mutex> lock(openMutex_);
    std::shared_ptr<const State> old = Snapshot();
    // A copy of the old state: whatever a branch below does not set, such as the content for an
    // empty path, carries over.
    auto next = std::make_shared<State>(*old);

    if (path.empty()) {
        next->mode = ModeNone;
    } else {
        std::filesystem::path full = ResolvePath(std::move(path));
        next->path = full.string();
        const std::string ext = LastFour(next->path);
        if (EqualsNoCase(ext, ".txt")) {
            // The shipped file is compiled in: it is compared, not parsed.
            std::shared_ptr<const DcmDictContent> content = DcmDictCompiled::For(full);
            if (content == nullptr) {
                // Loaded into a new object, because other threads may be reading the published
                // content.
                auto loaded = std::make_shared<DcmDictContent>();
                if (DcmDictLoadTextFile(full, *loaded) != 0) return 0;
                content = std::move(loaded);
            }
            next->mode = ModeText;
            next->content = std::move(content);
        } else if (EqualsNoCase(ext, ".mdb")) {
            auto content = std::make_shared<DcmDictContent>();
            std::string description;
            switch (DcmDictLoadDatabase(full, *content, description)) {
            case DcmDictDatabaseResult::Loaded:
                break;
            case DcmDictDatabaseResult::ConnectFailed:
                ReportDatabaseError("Connect to Database error.\n" + description);
                return 0;
            case DcmDictDatabaseResult::UidQueryFailed:
                ReportDatabaseError("Query table RegUID error.\n" + description);
                return 0;
            case DcmDictDatabaseResult::ElemQueryFailed:
                ReportDatabaseError("Query error.\n" + description);
                return 0;
            }
            next->mode = ModeDatabase;
            next->content = std::move(content);
        } else {
            next->mode = ModeNone;
        }
    }
    Publish(std::move(next));
    // Set by any successful call, even with an empty path; until then GetVRInfo answers 0.
    vrTableFilled_.store(true);
    return 1;
}

int CDcmDictionary::Lookup(uint16_t group, uint16_t element, std::string& name, std::string& vr,
                           std::string& vm, std::string& status) const {
    return LookupByText(Hex4(group), Hex4(element), name, vr, vm, status);
}

// Takes eight characters without a separator, "00100020" as group 0010 and element 0020. Another
// length gives -1 and leaves the outputs untouched, unlike the 1 for an unknown tag, which empties
// them.
int CDcmDictionary::LookupByTagText(const std::string& tag, std::string& name, std::string& vr,
                                    std::string& vm, std::string& status) const {
    if (tag.size() != 8) return -1;
    return LookupByText(tag.substr(0, 4), tag.substr(4), name, vr, vm, status);
}

int CDcmDictionary::LookupByText(std::string group, std::string element, std::string& name,
                                 std::string& vr, std::string& vm, std::string& status) const {
    // Longer texts keep their last four characters, "000010" becoming "0010".
    if (group.size() > 4) group.erase(0, group.size() - 4);
    if (element.size() > 4) element.erase(0, element.size() - 4);
    const DcmDictContent& content = *Current().content;

    // The exact entry goes first, so a tag listed by itself is not hidden by a wildcard entry
    // covering it.
    if (const std::optional<DcmDictElemEntry> entry = content.FindElement(group + element)) {
        name = entry->Name;
        vr = entry->VR;
        vm = entry->VM;
        status = entry->Status;
        return 0;
    }
    if (LookupWildcard(content, group, element, name, vr, vm, status) == 0) return 0;
    // Applies to any group, private ones included: 0019 gives "Group 0019 Length" with VR UL. The
    // rule can be switched off, and then such a tag is unknown.
    if (element == "0000" && groupLengthRule_.load()) {
        name = "Group " + group + " Length";
        vr = "UL";
        vm = "1";
        status.clear();
        return 0;
    }
    name.clear();
    vr.clear();
    vm.clear();
    status.clear();
    return 1;
}

// The high four bits of the mask belong to the group and the low four to the element, leftmost
// digit first. Mask 0x30 turns group "6002" into "60xx" and leaves the element alone.
void CDcmDictionary::ApplyWildcardMask(std::string& group, std::string& element, uint8_t mask) {
    for (size_t i = 0; i < 4; ++i) {
        if ((mask & (0x80u >> i)) != 0 && i < group.size()) group[i] = 'x';
        if ((mask & (0x08u >> i)) != 0 && i < element.size()) element[i] = 'x';
    }
}

int CDcmDictionary::LookupWildcard(const DcmDictContent& content, const std::string& group,
                                   const std::string& element, std::string& name, std::string& vr,
                                   std::string& vm, std::string& status) const {
    std::optional<DcmDictElemEntry> found;
    if ((LeadingHex(group) & 1u) == 0) {  // private (odd) groups never match a wildcard entry
        found = content.FirstWildcard([&](const DcmDictElemEntry& entry) {
            // Masked on fresh copies, since each entry has its own mask and the next one must
            // start from the real digits.
            std::string g = group;
            std::string e = element;
            ApplyWildcardMask(g, e, entry.Wildcard);
            return EqualsNoCase(g, entry.Group) && EqualsNoCase(e, entry.Element);
        });
    }
    if (!found) {
        name.clear();
        vr.clear();
        vm.clear();
        status.clear();
        return 1;
    }
    name = found->Name;
    vr = found->VR;
    vm = found->VM;
    status = found->Status;
    return 0;
}

int CDcmDictionary::LookupUID(const std::string& uid, std::string& name, std::string& type,
                              std::string& part) const {
    if (const std::optional<DcmDictUidEntry> entry = Current().content->FindUid(uid)) {
        name = entry->UIDName;
        type = entry->UIDType;
        part = entry->Part;
        return 0;
    }
    name.clear();
    type.clear();
    part.clear();
    return 1;
}

// The result code can be ignored: an unknown UID leaves the name empty.
std::string CDcmDictionary::LookupUID(const std::string& uid) const {
    std::string name, type, part;
    LookupUID(uid, name, type, part);
    return name;
}

bool CDcmDictionary::IsGroupKnown(uint16_t group) const {
    const std::string text = Hex4(group);
    // Holds the state for the whole loop, as the views returned by KnownGroup point to text that
    // must stay alive.
    std::shared_ptr<const State> state = Snapshot();
    const DcmDictContent& content = *state->content;
    for (size_t i = 0; i < content.KnownGroupCount(); ++i) {
        const std::string_view known = content.KnownGroup(i);
        if (known == text) return true;
        const size_t xx = known.find("xx");
        // Only the digits before "xx" are compared: "60xx" covers group 6002 through its "60".
        if (xx != std::string_view::npos && std::string_view(text).substr(0, xx) == known.substr(0, xx)) return true;
    }
    return false;
}

// The row is filled separately, so out keeps its old value when the VR is not found.
int CDcmDictionary::GetVRInfo(const std::string& vr, DcmVRInfo& out) const {
    if (!vrTableFilled_.load()) return 0;
    DcmVRInfo row;
    if (!DcmFindVRRow(vr, row)) return 0;
    out = std::move(row);
    return 1;
}

// Works from the path of the last successful Open, not from the loaded content.
int CDcmDictionary::ListTextElements(std::vector<std::string>& out) const {
    std::shared_ptr<const State> state = Snapshot();
    if (state->path.empty()) return 0;
    return DcmDictListTextElements(state->path, out);
}

// Empty parts are kept: "a,b," split at "," gives "a", "b" and "", and an empty text gives one
// empty part.
int CDcmDictionary::SplitString(const std::string& text, std::vector<std::string>& out,
                                const std::string& separator) {
    // An empty separator is found at every position without moving on, so the loop would never
    // end. The output is left as it was.
    if (separator.empty()) return 0;
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            out.push_back(text.substr(start));
            return 1;
        }
        out.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

int32_t CDcmDictionary::GetMode() const { return Snapshot()->mode; }

std::string CDcmDictionary::GetPath() const { return Snapshot()->path; }

namespace {

// The VRs this thread looked up (by tag; kNotFound for a tag the dictionary does not know) in one
// load of one dictionary under one group length rule: a file's elements ask the same tags again
// and again. Cleared when it grows past kMostTags (a file of many private tags).
struct VRAnswers {
    // Lies outside the 16-bit range of VR codes, which is why the map stores 32-bit values.
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu;
    static constexpr size_t kMostTags = 16384;
    const CDcmDictionary* dictionary = nullptr;
    uint64_t version = 0;
    bool groupLengthRule = true;
    std::unordered_map<uint32_t, uint32_t> vrs;

    // The answers for this dictionary as it is now (emptied when they were another's).
    std::unordered_map<uint32_t, uint32_t>& For(const CDcmDictionary* d) {
        const uint64_t v = d->GetVersion();
        const bool rule = d->GroupLengthRule();
        // The group length rule is compared separately because the version tells only of published
        // states, and the rule changes the answer for element 0000.
        if (d != dictionary || v != version || rule != groupLengthRule || vrs.size() >= kMostTags) {
            vrs.clear();
            dictionary = d;
            version = v;
            groupLengthRule = rule;
        }
        return vrs;
    }
};

}  // namespace

// Returns 0 for a known tag and 1 otherwise. Either output may be null.
int DcmDictGetVRAndName(uint16_t group, uint16_t element, uint16_t* vr, char* nameBuffer,
                        size_t nameCapacity) {
    CDcmDictionary* dictionary = CDcmDictionary::GetInstance();
    if (dictionary == nullptr) {
        if (vr != nullptr) *vr = 0;
        return 1;
    }
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    std::unordered_map<uint32_t, uint32_t>* answers = nullptr;
    // The cache holds VR codes only, so a call that wants the name always takes the full lookup.
    if (nameBuffer == nullptr) {
        thread_local VRAnswers known;
        answers = &known.For(dictionary);
        if (const auto found = answers->find(tag); found != answers->end()) {
            if (vr != nullptr) *vr = found->second == VRAnswers::kNotFound ? 0 : static_cast<uint16_t>(found->second);
            return found->second == VRAnswers::kNotFound ? 1 : 0;
        }
    }
    std::string name, vrText, vm, status;
    if (dictionary->Lookup(group, element, name, vrText, vm, status) != 0) {
        // Misses are kept too, so repeated unknown tags do not search the wildcard entries each
        // time.
        if (answers != nullptr) answers->emplace(tag, VRAnswers::kNotFound);
        if (vr != nullptr) *vr = 0;
        return 1;
    }
    const auto first = vrText.size() > 0 ? static_cast<unsigned char>(vrText[0]) : 0u;
    const auto second = vrText.size() > 1 ? static_cast<unsigned char>(vrText[1]) : 0u;
    // The two letters become one number, "PN" giving 0x504E. A missing letter counts as 0.
    const auto code = static_cast<uint16_t>((first << 8) | second);
    if (answers != nullptr) answers->emplace(tag, code);
    if (vr != nullptr) *vr = code;
    // A long name is cut to leave room for the zero byte. For an empty name or an unknown tag the
    // buffer is not written, so the caller has to preset it.
    if (nameBuffer != nullptr && nameCapacity > 0 && !name.empty()) {
        const size_t count = std::min(name.size(), nameCapacity - 1);
        std::memcpy(nameBuffer, name.data(), count);
        nameBuffer[count] = '\0';
    }
    return 0;
}

// Odd groups count as private except 0001, 0003, 0005 and 0007; 0009 is the first that gives 1.
int CDcmDictionary::IsPrivateGroup(uint16_t group) {
    if ((group & 1u) == 0) return 0;
    return group == 0x0001 || group == 0x0003 || group == 0x0005 || group == 0x0007 ? 0 : 1;
}

// Accepts the sixteen even groups from 6000 to 601E.
int CDcmDictionary::IsOverlayGroup(uint16_t group) {
    return (group & 1u) == 0 && group >= 0x6000 && group <= 0x601E ? 1 : 0;
}
