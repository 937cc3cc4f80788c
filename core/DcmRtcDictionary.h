// The core's own tag-to-VR table: the fallback VR source used when no VR callback is
// registered. It can be loaded from a binary file (starting with "#!BinRTC") or a text file.
// Loads build a complete new table and publish it atomically, so lookups on other threads
// always see either the old or the new table, never a half-built one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DcmElem;

// VR code of "UN" (first letter in the high byte).
inline constexpr uint16_t kDcmRtcVRUnknown = 0x554E;

// One entry: tag and VR (first letter in the high byte, so "PN" is 0x504E).
struct DcmRtcEntry {
    uint16_t group = 0;
    uint16_t element = 0;
    uint16_t vr = 0;
    uint16_t unused = 0;
};

// An immutable, loaded table: tags ascending (group * 65536 + element), entries in the
// same order, optional descriptions (empty text = none).
class DcmRtcTable {
public:
    DcmRtcTable() = default;
    // Takes the entries (any order) and sorts them by tag; descriptions follow their entry.
    DcmRtcTable(std::vector<DcmRtcEntry> entries, std::vector<std::string> descriptions);
    // Takes arrays as a binary file gives them; sorts them only when the tags are not
    // ascending already.
    DcmRtcTable(std::vector<uint32_t> tags, std::vector<DcmRtcEntry> entries,
                std::vector<std::string> descriptions);

    uint32_t capacity() const { return static_cast<uint32_t>(entries_.size()); }
    uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
    const std::vector<uint32_t>& tags() const { return tags_; }
    const std::vector<DcmRtcEntry>& entries() const { return entries_; }
    // The description of an entry, or an empty text (also for an index out of range).
    const std::string& Description(uint32_t index) const;

    // Index of the tag in the tag array, or -1 when absent or the table is empty.
    int32_t Find(uint32_t tag) const;

private:
    void SortByTag();

    std::vector<uint32_t> tags_;
    std::vector<DcmRtcEntry> entries_;
    std::vector<std::string> descriptions_;  // empty, or one per entry
};

class DcmRtcDictionary {
public:
    // Sets the keep-descriptions flag and, when a path is given, loads it with LoadText
    // (which hands a "#!BinRTC" file to LoadBinary).
    explicit DcmRtcDictionary(bool keepDescriptions = true, const char* path = nullptr);
    DcmRtcDictionary(const DcmRtcDictionary&) = delete;
    DcmRtcDictionary& operator=(const DcmRtcDictionary&) = delete;

    // Sets vr from the table: the entry's VR; "UN" (0x554E) for a tag not in a loaded table;
    // 0 when nothing is loaded. True when the VR set is not 0. Safe from any thread.
    bool LookupVR(uint16_t group, uint16_t element, uint16_t& vr) const;
    // The same for an element record whose caller filled group and element: sets its vr.
    bool LookupVR(DcmElem& element) const;

    // The tag's VR (group << 16 | element); its description into name (capacity bytes, always
    // terminated; emptied first). 0 without a loaded table, "UN" for a tag it lacks.
    uint16_t LookupNameAndVR(uint32_t tag, char* name, size_t capacity) const;

    // 1 when at least one entry was read, else 0 (the previous table stays).
    [[nodiscard]] int LoadText(const std::string& path);
    // 1 when loaded, else 0 (file cannot be opened, header or arrays unreadable, or the
    // stated sizes are impossible); the previous table stays on failure.
    [[nodiscard]] int LoadBinary(const std::string& path);
    // Frees the table; nothing is loaded afterwards.
    void Clear();

    bool IsLoaded() const;
    bool KeepsDescriptions() const { return keepDescriptions_; }
    // A snapshot of the current table (null while nothing is loaded).
    std::shared_ptr<const DcmRtcTable> Table() const;

private:
    bool keepDescriptions_;
    std::atomic<std::shared_ptr<const DcmRtcTable>> table_;
};

// The process-wide instance (descriptions kept, nothing loaded at start).
DcmRtcDictionary& DcmGetRtcDictionary();
