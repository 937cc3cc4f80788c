#include "analyser/app/FileSearchJob.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/PresentationState.h"
#include "criteria/CriteriaMatcher.h"
#include "core/DcmElemTree.h"
#include "core/DcmFile.h"
#include "core/DcmTextCoding.h"
#include "core/CDcmDictionary.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

uint16_t ElementVR(const DcmElemNode& node) {
    if (node.vr != kDcmNoVR) return node.vr;
    uint16_t vr = 0;
    return DcmDictGetVRAndName(node.group, node.element, &vr, nullptr, 0) == 0 ? vr : 0;
}

bool HasPlainValue(const DcmElemNode& node) {
    return node.hasChildren == 0 && node.value != nullptr && node.valueLength != 0 &&
           node.valueLength != kDcmUndefinedLength;
}

// The Specific Character Set in force for every element of a file: a list's (0008,0005) holds
// for the elements of that list and of the items below it that declare none of their own.
class CharacterSets {
public:
    explicit CharacterSets(const DcmElemNode* head) { Walk(head, std::string(), 0); }
    // The trimmed (0008,0005) value for the node; empty when none is declared.
    const std::string& Of(const DcmElemNode* node) const {
        static const std::string none;
        const auto it = sets_.find(node);
        return it != sets_.end() ? it->second : none;
    }

private:
    void Walk(const DcmElemNode* list, std::string set, int32_t depth) {
        if (depth > 64) return;
        for (const DcmElemNode* n = list; n != nullptr; n = n->next) {
            if (n->group == 0x0008 && n->element == 0x0005 && HasPlainValue(*n)) {
                std::string_view text(reinterpret_cast<const char*>(n->value), n->valueLength);
                while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
                while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
                set.assign(text);
            }
        }
        for (const DcmElemNode* n = list; n != nullptr; n = n->next) {
            if (n->hasChildren != 0) {
                Walk(n->children, set, depth + 1);
            } else if (!set.empty()) {
                sets_[n] = set;
            }
        }
    }
    std::unordered_map<const DcmElemNode*, std::string> sets_;
};

// What the tree search's predicate is given: the criterion text and the file's character sets.
struct MatchData {
    const char* criterion;
    const CharacterSets* sets;
};

// The matcher as the tree search's predicate: data is a MatchData, a the whole-word flag and b
// the match-case flag. A text value of a data set that declares its character set is matched
// as the characters it stands for, as typed criteria are; other values as their bytes.
int MatchPredicate(const DcmElemNode* node, const void* data, int32_t a, int32_t b, int32_t) {
    const auto* match = static_cast<const MatchData*>(data);
    if (node != nullptr && HasPlainValue(*node) && DcmVRFollowsCharacterSet(ElementVR(*node))) {
        std::string decoded;
        const std::string_view bytes(reinterpret_cast<const char*>(node->value), node->valueLength);
        const std::string& set = match->sets->Of(node);
        if (!set.empty() && DcmDecodeText(bytes, set, decoded) && !decoded.empty()) {
            DcmElemNode copy = *node;
            copy.value = reinterpret_cast<uint8_t*>(decoded.data());
            copy.valueLength = static_cast<uint32_t>(decoded.size());
            copy.next = nullptr;
            return MatchCriteria(&copy, match->criterion, a, b, 0);
        }
    }
    return MatchCriteria(node, match->criterion, a, b, 0);
}

// Frees a file's nodes and header however its test ends.
struct ReadFile {
    DcmElemNode* head = nullptr;
    DcmFileHeader header{};
    ~ReadFile() {
        DcmFreeElemNodes(head);
        DcmFreeFileHeader(&header);
    }
};

class Walk {
public:
    Walk(const FileSearchSettings& settings, FileSearchEvents* events, std::stop_token stop)
        : settings_(settings), events_(events), stop_(std::move(stop)) {
        presentation_.services = PresentationServices::OfProcess();
    }

    void Folder(const fs::path& folder, int32_t depth) {
        std::vector<fs::path> folders;
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (Stopped()) return;
            const fs::file_status own = it->symlink_status(ec);
            if (ec) {
                ec.clear();
                continue;
            }
            if (fs::is_directory(own)) {
                folders.push_back(it->path());
            } else if (FitsFilePattern(it->path().filename().string(), settings_.pattern)) {
                files.push_back(it->path());
            }
        }
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        for (const fs::path& sub : folders) {
            if (Stopped()) return;
            if (depth >= settings_.maxFolderDepth) break;
            Report(sub.string(), false);
            Folder(sub, depth + 1);
        }
        for (const fs::path& file : files) {
            if (Stopped()) return;
            File(file);
        }
    }

    void Finish() {
        Report(last_, true);
        capture::JobResult result;
        result.kind = capture::JobKind::Thread;
        result.end = Stopped() ? capture::JobEnd::Stopped : capture::JobEnd::Finished;
        result.items = static_cast<uint64_t>(counts_.matched);
        if (events_ != nullptr) events_->Results(std::move(result));
    }

    const FileSearchCounts& Counts() const { return counts_; }

private:
    bool Stopped() const { return stop_.stop_requested(); }

    void File(const fs::path& path) {
        // Only regular files: a FIFO or device would block or never end. A link to a regular
        // file is read as the file.
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::is_regular_file(status)) return;
        ++counts_.examined;
        const uint64_t size = fs::file_size(path, ec);
        std::optional<FileSearchRow> row;
        if (!ec && size <= settings_.maxFileBytes) {
            try {
                row = Test(path);
            } catch (...) {
                // Out of memory or the like on one file: no match, the walk goes on.
                row.reset();
            }
        }
        if (row) {
            ++counts_.matched;
            pending_.push_back(std::move(*row));
            if (pending_.size() >= BatchSize()) SendRows();
        }
        Report(path.string(), false);
    }

    size_t BatchSize() const { return static_cast<size_t>(std::max<int32_t>(settings_.rowsPerBatch, 1)); }

    void SendRows() {
        if (pending_.empty()) return;
        std::vector<FileSearchRow> batch;
        batch.swap(pending_);
        if (events_ != nullptr) events_->Rows(std::move(batch));
    }

    std::optional<FileSearchRow> Test(const fs::path& path) {
        ReadFile file;
        DcmDiagText diagnostics;
        const int status = DcmReadFile(path.c_str(), &file.head, &file.header, &diagnostics, nullptr);
        if (file.head == nullptr) return std::nullopt;
        // Without the "DICM" marker any bytes read as some elements; such a file counts as DICOM
        // only when it reads without a fault. A damaged file with the marker keeps what it gave.
        if (status != 0 && file.header.preambleLength == 0) return std::nullopt;
        const CharacterSets sets(file.head);
        for (const FileSearchCriterion& criterion : settings_.criteria) {
            DcmElemNode* found = nullptr;
            const MatchData match{criterion.value.c_str(), &sets};
            const void* data = criterion.value.empty() ? nullptr : &match;
            if (DcmMatchElemNode(file.head, criterion.tag.c_str(), &found, data, MatchPredicate, settings_.wholeWord,
                                 settings_.matchCase) != 0 ||
                found == nullptr) {
                return std::nullopt;
            }
        }
        FileSearchRow row;
        row.path = path.string();
        row.values.reserve(settings_.resultTags.size());
        for (const uint32_t tag : settings_.resultTags) {
            char mask[16];
            std::snprintf(mask, sizeof mask, "%08x", tag);
            DcmElemNode* found = nullptr;
            std::string content;
            if (DcmMatchElemNode(file.head, mask, &found, nullptr, nullptr, 0, 0) == 0 && found != nullptr) {
                CElementPresenter presenter(presentation_, found, 0);
                (void)presenter.GetVRText();  // an element without its own VR takes the dictionary's
                std::vector<std::string> values;
                std::vector<int32_t> lengths;
                presenter.GetValueText(content, values, lengths);
                // Text values show as the characters they stand for.
                const std::string& set = sets.Of(found);
                if (!set.empty() && HasPlainValue(*found) && DcmVRFollowsCharacterSet(ElementVR(*found))) {
                    std::string decoded;
                    if (DcmDecodeText(content, set, decoded)) content = std::move(decoded);
                }
            }
            row.values.push_back(std::move(content));
        }
        return row;
    }

    // Status and counts at most about ten times a second; always when final.
    void Report(const std::string& path, bool force) {
        last_ = path;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastReport_ < std::chrono::milliseconds(100)) return;
        lastReport_ = now;
        SendRows();
        if (events_ == nullptr) return;
        events_->Status(path);
        events_->Progress(static_cast<uint64_t>(counts_.matched), static_cast<uint64_t>(counts_.examined));
    }

    const FileSearchSettings& settings_;
    FileSearchEvents* events_;
    std::stop_token stop_;
    PresentationState presentation_;
    FileSearchCounts counts_;
    std::vector<FileSearchRow> pending_;  // hits not sent yet
    std::string last_;
    std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace

void SplitLookIn(std::string_view lookIn, std::string& folder, std::string& pattern) {
    std::string text(lookIn);
    std::error_code ec;
    if (!text.empty() && fs::is_directory(fs::path(text), ec)) {
        while (text.size() > 1 && IsSeparator(text.back())) text.pop_back();
        folder = text;
        pattern = "*";
        return;
    }
    size_t cut = text.size();
    while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
    pattern = text.substr(cut);
    folder = text.substr(0, cut);
    while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    if (folder.empty()) folder = ".";
}

bool FitsFilePattern(std::string_view name, std::string_view pattern) {
    // Greedy match with one backtrack point for the last "*".
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

FileSearchCounts RunFileSearch(const FileSearchSettings& settings, FileSearchEvents* events, std::stop_token stop) {
    Walk walk(settings, events, std::move(stop));
    std::error_code ec;
    const fs::path folder(settings.folder);
    // A missing folder finds nothing; a link given as the look-in folder is the user's choice.
    if (!settings.folder.empty() && fs::is_directory(folder, ec)) walk.Folder(folder, 0);
    walk.Finish();
    return walk.Counts();
}

std::string FormatSearchTime(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const int64_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60, secs = seconds % 60;
    char text[80];
    if (days > 0) {
        std::snprintf(text, sizeof text, "in %" PRId64 "d%02" PRId64 "h%02" PRId64 "m%02" PRId64 "s", days, hours, minutes,
                      secs);
    } else if (hours > 0) {
        std::snprintf(text, sizeof text, "in %02" PRId64 "h%02" PRId64 "m%02" PRId64 "s", hours, minutes, secs);
    } else if (minutes > 0) {
        std::snprintf(text, sizeof text, "in %02" PRId64 "m%02" PRId64 "s", minutes, secs);
    } else {
        std::snprintf(text, sizeof text, "in %02" PRId64 "s", secs);
    }
    return text;
}

}  // namespace sondrel
