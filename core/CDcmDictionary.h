// The process-wide DICOM data dictionary: element names, VRs, VMs and status by tag (with
// wildcard entries for repeating groups and group-length elements), UID names, the known
// groups and the VR table. Loaded from the text form (".txt") or from an Access database
// (".mdb", tables RegUID and RegDcmElem).
//
// Lookups may run on any thread while the main thread reloads: a load builds a new content
// and publishes it whole; a failed load keeps what was published before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DcmDictContent.h"
#include "core/DcmVRTable.h"

class CDcmDictionary {
public:
    // Source of the loaded entries.
    enum Mode : int32_t { ModeNone = 0, ModeText = 1, ModeDatabase = 2 };

    // Creates the process's dictionary (empty, mode 0) when none exists.
    static void CreateInstance();
    // The process's dictionary, or null.
    static CDcmDictionary* GetInstance();
    // Deletes the process's dictionary; GetInstance returns null afterwards.
    static void DestroyInstance();

    CDcmDictionary();
    virtual ~CDcmDictionary();
    CDcmDictionary(const CDcmDictionary&) = delete;
    CDcmDictionary& operator=(const CDcmDictionary&) = delete;

    // Loads the dictionary: 1 loaded (or nothing to load: empty path, unknown extension), 0 when
    // the file cannot be read. A path without a folder is taken from the current folder.
    [[nodiscard]] int Open(std::string path);

    // 0 found, 1 not found (outs emptied).
    int Lookup(uint16_t group, uint16_t element, std::string& name, std::string& vr, std::string& vm,
               std::string& status) const;
    // Tag text "ggggeeee": 0 found, 1 not found (outs emptied), -1 when the text does not have
    // exactly eight characters (outs untouched).
    int LookupByTagText(const std::string& tag, std::string& name, std::string& vr, std::string& vm,
                        std::string& status) const;
    // Exact entry, then wildcard entries, then element 0000 as the group length.
    int LookupByText(std::string group, std::string element, std::string& name, std::string& vr,
                     std::string& vm, std::string& status) const;

    // 0 and the entry's texts when the UID is known, else 1 and empty texts.
    int LookupUID(const std::string& uid, std::string& name, std::string& type, std::string& part) const;
    // The UID's name, empty when the dictionary does not know it.
    std::string LookupUID(const std::string& uid) const;

    bool IsGroupKnown(uint16_t group) const;

    // 1 and a copy of the row when the VR table has the name (with case), else 0 (out untouched).
    // The table is filled by the first Open that succeeds.
    int GetVRInfo(const std::string& vr, DcmVRInfo& out) const;

    // Appends "ggggeeee  VR  Name" for every element line of the dictionary's text file;
    // 0 when that file cannot be opened, else 1.
    int ListTextElements(std::vector<std::string>& out) const;

    // Empties out and fills it with the pieces of text between separators; 0 when the separator
    // is empty (nothing done), else 1.
    static int SplitString(const std::string& text, std::vector<std::string>& out,
                           const std::string& separator);

    // Whether an element 0000 that the dictionary does not list is named as the group length
    // ("Group gggg Length", UL, 1). On by default; the report browser switches it off.
    void SetGroupLengthRule(bool enabled) { groupLengthRule_.store(enabled); }
    bool GroupLengthRule() const { return groupLengthRule_.load(); }

    int32_t GetMode() const;
    std::string GetPath() const;
    // A number that changes with every load that publishes new entries (unique in the process),
    // for callers that keep texts made from them.
    uint64_t GetVersion() const { return version_.load(std::memory_order_acquire); }

    // Turns the asked group and element texts into texts with "x" in every position whose mask
    // bit is set (bit 7 the first group digit ... bit 0 the last element digit).
    static void ApplyWildcardMask(std::string& group, std::string& element, uint8_t mask);

    // 1 for odd groups other than 0001, 0003, 0005 and 0007, else 0.
    static int IsPrivateGroup(uint16_t group);
    // 1 for the even groups 6000 to 601E (overlay planes), else 0.
    static int IsOverlayGroup(uint16_t group);

private:
    struct State {
        int32_t mode = ModeNone;
        std::string path;
        std::shared_ptr<const DcmDictContent> content;
    };

    std::shared_ptr<const State> Snapshot() const;
    // The current state as this thread last saw it, renewed when a load published another:
    // lookups on many threads share no counter. Valid until this thread calls it again.
    const State& Current() const;
    void Publish(std::shared_ptr<const State> state);
    int LookupWildcard(const DcmDictContent& content, const std::string& group,
                       const std::string& element, std::string& name, std::string& vr,
                       std::string& vm, std::string& status) const;

    std::atomic<std::shared_ptr<const State>> state_;
    std::atomic<uint64_t> version_;  // of state_: unique among all dictionaries of the process
    std::atomic<bool> vrTableFilled_{false};
    std::atomic<bool> groupLengthRule_{true};
    std::mutex openMutex_;  // one load at a time
};

// The VR callback of every program: looks the tag up and writes the VR code (first letter in
// the high byte, 0 when not found) and, when nameBuffer is given, the name cut to
// nameCapacity - 1 characters and terminated (the buffer is left alone when the tag is unknown
// or has no name). 0 found, 1 not found. Without a name buffer the answer comes from what this
// thread asked before of the same dictionary load, where it asked already.
int DcmDictGetVRAndName(uint16_t group, uint16_t element, uint16_t* vr, char* nameBuffer,
                        size_t nameCapacity);
