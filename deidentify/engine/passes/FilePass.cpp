// One DICOM file: read, element pass, inserts, pixel pass, written under its new name; and the
// folder walks of the DICOM and XML passes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "criteria/CriteriaMatcher.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmDeferredValue.h"
#include "core/DcmError.h"
#include "core/DcmElemTree.h"
#include "core/DcmErrorText.h"
#include "core/DcmFile.h"
#include "core/DcmOpenedFile.h"
#include "core/DcmVRSource.h"
#include "core/LazyLibrary.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/run/ShardRun.h"
#include "deidentify/engine/passes/DicomDirOffsets.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/passes/FileMeta.h"
#include "deidentify/engine/run/FolderChecks.h"
#include "deidentify/engine/passes/InsertedItems.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/stores/PagedStore.h"
#include "deidentify/engine/run/PathText.h"
#include "deidentify/engine/passes/TagOrder.h"

namespace fs = std::filesystem;

namespace {

// Whether every defect the reader met is a remark on something it read whole all the same: an
// element whose VR letters the standard does not name, read with the header its bytes show, or
// the items of an element of undefined length (OB, UT ...) read in the other VR encoding.
bool OnlyReadWholeRemarks(const DcmReadReport& report) {
    if (report.defects.empty()) return false;
    for (const DcmReadReport::Defect& defect : report.defects) {
        if (!defect.remark ||
            (defect.message.rfind("Unknown VR ", 0) != 0 && defect.message.rfind("parsed implicit length ", 0) != 0)) {
            return false;
        }
    }
    return true;
}

std::string StatusText(int status, const char* fallback) {
    const char* text = nullptr;
    DcmGetErrorText(status, &text);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// (A name of eight characters that does not start with d or D is none: it is not folded.)
bool IsDicomDir(const std::string& name) {
    return name.size() == 8 && (name[0] | 0x20) == 'd' && FoldAsciiCase(name) == "dicomdir";
}

// Whether writing output would replace the input file itself.
bool WouldOverwriteInput(const std::string& input, const std::string& output) {
    std::error_code ec;
    return fs::exists(output, ec) && fs::equivalent(input, output, ec);
}

// The folder path of a walk: the parent joined with the name, ending in "/"; the name alone at
// the root.
std::string WalkFolder(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    std::string path = JoinPath(parent, name);
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// The node of that tag in the list (top level only), or null.
DcmElemNode* TopLevelNode(DcmElemNode* head, uint16_t group, uint16_t element) {
    DcmElemNode* found = nullptr;
    if (DcmFindElemNode(head, nullptr, group, element, &found) != 0) return nullptr;
    return found;
}

// Whether the reader stopped at sequences nested deeper than it reads.
bool DiagnosticsSayTooDeep(const std::string& text) {
    return text.find("Nested sequences deeper than") != std::string::npos;
}

// The reader's diagnostics as an entry of the run log: some of its messages end without a line
// break (those after a tag, "... Element 1140>."), so each gets one, and the entry ends with an
// empty line like every other.
std::string DiagnosticsEntry(const std::string& text) {
    std::string entry;
    entry.reserve(text.size() + 64);
    for (size_t i = 0; i < text.size(); ++i) {
        entry += text[i];
        if (text[i] == '.' && i > 0 && text[i - 1] == '>' && text.compare(i + 1, 2, "\r\n") != 0) entry += "\r\n";
    }
    if (entry.size() < 2 || entry.compare(entry.size() - 2, 2, "\r\n") != 0) entry += "\r\n";
    return entry + "\r\n";
}

// Whether the file starts as a DICOM file does: "DICM" after a 128-byte preamble.
bool HasDicmPrefix(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char head[132] = {};
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t r = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    return got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
}

// The same from the first bytes of the file opened for reading (through its path when it is no
// regular file).
bool HasDicmPrefix(const DcmOpenedFile& opened, const std::string& path) {
    if (!opened.IsRegular()) return HasDicmPrefix(path);
    return opened.HeadSize() >= 132 && std::memcmp(opened.Head() + 128, "DICM", 4) == 0;
}

// Whether the file is a DICOM file, if maybe a damaged one: its name ends in ".dcm", ".dic" or
// ".dicom", or its first bytes could start one: "DICM" after a preamble, or a first
// element header a data set without preamble starts with (in either byte order: VR letters of
// the standard, or an implicit VR length the file can hold). A desktop's folder index, a JSON or
// a text file has none of these. dicmPrefix: what HasDicmPrefix said of it.
bool StartsAsDicom(const std::string& path, bool dicmPrefix) {
    // A name that says DICOM is a damaged DICOM file whatever its bytes.
    if (const size_t dot = path.rfind('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        const std::string suffix = FoldAsciiCase(path.substr(dot));
        if (suffix == ".dcm" || suffix == ".dic" || suffix == ".dicom") return true;
    }
    if (dicmPrefix) return true;
    std::ifstream in(path, std::ios::binary);
    unsigned char head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (in.gcount() != 8) return false;
    if (IsStandardVR(DcmVRCode(static_cast<char>(head[4]), static_cast<char>(head[5])))) return true;
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size < 8) return false;
    const uint32_t little = static_cast<uint32_t>(head[4]) | static_cast<uint32_t>(head[5]) << 8 |
                            static_cast<uint32_t>(head[6]) << 16 | static_cast<uint32_t>(head[7]) << 24;
    const uint32_t big = static_cast<uint32_t>(head[7]) | static_cast<uint32_t>(head[6]) << 8 |
                         static_cast<uint32_t>(head[5]) << 16 | static_cast<uint32_t>(head[4]) << 24;
    for (const uint32_t length : {little, big}) {
        if (length == kDcmUndefinedLength || length <= size - 8) return true;
    }
    return false;
}

// Whether a list holds, elsewhere than in pixel data, a value long enough for a reading of
// prefixes to have left it unread (DcmReadOptions::binaryValuePrefix).
bool HoldsLongValueBesidePixels(const DcmElemNode* head, int depth) {
    constexpr int kMostDepth = 256;
    for (const DcmElemNode* node = head; node != nullptr; node = node->next) {
        if (node->group == 0x7FE0 && node->element == 0x0010) continue;
        if (node->hasChildren != 0) {
            if (depth >= kMostDepth || HoldsLongValueBesidePixels(node->children, depth + 1)) return true;
        } else if (node->valueLength > kDcmSparseValueFloor && node->valueLength != kDcmUndefinedLength &&
                   !IsTextVR(node->vr)) {
            return true;
        }
    }
    return false;
}

// Binary values longer than this are left in the source file by the write step's reading and
// copied from there by the kernel (DcmDeferredValue.h); shorter ones cost less read.
constexpr uint32_t kDeferValuesAbove = kDcmSparseValueFloor;

// The bytes the first pass reads at the start of a file at once.
constexpr size_t kLearningHeadBytes = 16 * 1024;

// Frees a header's preamble when the file is done with.
struct HeaderGuard {
    DcmFileHeader header;
    ~HeaderGuard() { DcmFreeFileHeader(&header); }
};

}  // namespace

void CAnonymizer::SortByTag(DcmElemNode*& head) {
    std::string first;
    if (const size_t lists = SortElementsByTag(head, first); lists > 0) {
        WriteLog(FormatText("Elements out of tag order (%s) in %zu data set(s) or item(s) are written in tag order.\r\n",
                            first.c_str(), lists),
                 runLogPath_, 0, 0);
    }
}

void CAnonymizer::InsertRuleElements(DcmElemNode*& head) {
    for (const CElementRule& rule : rules_) {
        if (rule.Action != AnonInsertKeepOld && rule.Action != AnonInsertReplaceOld) continue;
        if (IsValidTagText(rule.Tag, 1) == 0) continue;
        const uint32_t tag = static_cast<uint32_t>(std::strtoul(rule.Tag.c_str(), nullptr, 16));
        DcmElemNode* node = DcmNewElemNode();
        if (node == nullptr) throw std::bad_alloc();
        node->group = static_cast<uint16_t>(tag >> 16);
        node->element = static_cast<uint16_t>(tag & 0xFFFF);
        node->vr = rule.VR;
        if (node->vr == kDcmNoVR) {
            uint16_t vr = 0;
            if (DcmVRCallback callback = DcmGetVRCallback();
                callback != nullptr && callback(node->group, node->element, &vr, nullptr, 0) == 0 && vr != 0) {
                node->vr = vr;
            }
        }
        // A sequence gets the items the rule's value writes out (InsertedItems.h); without a
        // value, or with one that reads as no items, it is inserted empty as before.
        const bool sequence = node->vr == DcmVRCode('S', 'Q');
        std::optional<std::vector<InsertedItem>> items;
        if (sequence && !rule.InitValue.empty()) {
            items = ParseInsertedItems(rule.InitValue);
            if (items) node->hasChildren = 1;  // of a defined length, which the writer counts
        }
        if (DcmInsertElemNode(head, node, rule.Action == AnonInsertReplaceOld ? 1 : 0, nullptr) != 0) {
            DcmReleaseElemNodes(node);
            continue;
        }
        WriteLog(FormatText("Element %s: is inserted.\r\n", rule.Tag.c_str()), runLogPath_, 0, 0);
        if (!sequence) {
            ReplaceValue(node, node->vr, rule.InitValue, "", rule.Tag);
            continue;
        }
        if (!items) {
            if (!rule.InitValue.empty()) {
                WriteLog(FormatText("Element %s: is inserted empty, its items cannot be read from the rule's value.\r\n",
                                    rule.Tag.c_str()),
                         runLogPath_, 0, 0);
            }
            continue;
        }
        const std::string itemPath = rule.Tag + ">>FFFEE000>";
        DcmElemNode** itemTail = &node->children;
        for (const InsertedItem& item : *items) {
            DcmElemNode* itemNode = DcmNewElemNode();
            if (itemNode == nullptr) throw std::bad_alloc();
            itemNode->group = kDcmItemGroup;
            itemNode->element = kDcmItemElement;
            itemNode->hasChildren = 1;
            *itemTail = itemNode;
            itemTail = &itemNode->next;
            DcmElemNode** elementTail = &itemNode->children;
            for (const auto& [tag, value] : item) {
                DcmElemNode* element = DcmNewElemNode();
                if (element == nullptr) throw std::bad_alloc();
                element->group = static_cast<uint16_t>(tag >> 16);
                element->element = static_cast<uint16_t>(tag & 0xFFFF);
                uint16_t vr = 0;
                if (DcmVRCallback callback = DcmGetVRCallback();
                    callback != nullptr && callback(element->group, element->element, &vr, nullptr, 0) == 0 && vr != 0) {
                    element->vr = vr;
                }
                *elementTail = element;
                elementTail = &element->next;
                ReplaceValue(element, element->vr, value, itemPath, FormatText("%08X", tag));
            }
        }
    }
}

int32_t CAnonymizer::FinishFileMeta(DcmElemNode*& head, DcmFileHeader& header, std::string& failure) {
    // The preamble is free for any use and may hold text: only "DICM" after it is kept.
    if (header.preambleLength != 0 && header.preamble != nullptr) std::memset(header.preamble, 0, 128);
    // Private meta information and data set trailing padding are never copied.
    for (DcmElemNode *previous = nullptr, *node = head; node != nullptr;) {
        DcmElemNode* next = node->next;
        if ((node->group == 0x0002 && node->element == 0x0102) || (node->group == 0xFFFC && node->element == 0xFFFC)) {
            const std::string line = FormatText("Element %04X%04X: is deleted.\r\n", node->group, node->element);
            DeleteNode(head, previous, node);
            WriteLog(line, runLogPath_, 0, 0);
        } else {
            previous = node;
        }
        node = next;
    }
    // The writer takes the leading run of group 0002 for the meta group and counts its length
    // over that run: meta elements that a damaged tag put elsewhere join it, in tag order.
    {
        std::vector<DcmElemNode*> meta, rest;
        for (DcmElemNode* node = head; node != nullptr; node = node->next) (node->group == 0x0002 ? meta : rest).push_back(node);
        std::stable_sort(meta.begin(), meta.end(),
                         [](const DcmElemNode* a, const DcmElemNode* b) { return a->element < b->element; });
        meta.insert(meta.end(), rest.begin(), rest.end());
        for (size_t i = 0; i < meta.size(); ++i) meta[i]->next = i + 1 < meta.size() ? meta[i + 1] : nullptr;
        head = meta.empty() ? nullptr : meta.front();
    }
    // Whatever the input had (no preamble, no meta group, a meta group of damaged values), the
    // file written has a preamble, "DICM" and a meta group other readers take.
    {
        std::vector<std::string> lines;
        CompleteFileMeta(head, header, lines);
        for (const std::string& line : lines) WriteLog(line, runLogPath_, 0, 0);
    }
    // The meta group names the instance the data set is, after the rules changed it.
    bool hasMeta = false;
    for (DcmElemNode* node = head; node != nullptr && node->group <= 0x0002; node = node->next) {
        hasMeta = hasMeta || node->group == 0x0002;
    }
    if (!hasMeta) return 1;
    const struct {
        uint16_t metaElement;
        uint16_t dataSetElement;
    } pairs[] = {{0x0002, 0x0016}, {0x0003, 0x0018}};
    for (const auto& pair : pairs) {
        DcmElemNode* source = TopLevelNode(head, 0x0008, pair.dataSetElement);
        DcmElemNode* target = TopLevelNode(head, 0x0002, pair.metaElement);
        if (source == nullptr || source->hasChildren != 0) continue;  // left as the rules made it
        const std::string uid = ValueText(*source);
        if (target == nullptr) {
            DcmElemNode* node = DcmNewElemNode();
            if (node == nullptr) throw std::bad_alloc();
            node->group = 0x0002;
            node->element = pair.metaElement;
            node->vr = DcmVRCode('U', 'I');
            if (DcmInsertElemNode(head, node, 1, nullptr) != 0) {
                DcmReleaseElemNodes(node);
                failure = "The file meta information cannot be completed.";
                return 0;
            }
            target = node;
        }
        if (target->hasChildren != 0 || !SetNodeValue(*target, uid)) {
            failure = "The file meta information cannot be completed.";
            return 0;
        }
        if (target->vr != kDcmNoVR) target->vr = DcmVRCode('U', 'I');
    }
    return 1;
}

std::string CAnonymizer::WriteFolder(const std::string& destFolder, std::string& reason) {
    if (destFolders_.IsOpen()) {
        // A folder outside the destination (none in a run) is made through its path below.
        const std::string through = destFolders_.Reach(destFolder, reason);
        if (through.empty() || through != destFolder) return through;
    }
    // The files of a folder follow each other: its check and creation are done once.
    if (destFolder != ensuredFolder_) {
        ensuredFolder_.clear();
        if (EnsureFolder(destFolder, 0) != 0) ensuredFolder_ = destFolder;
    }
    return destFolder;
}

namespace {

// Why a file could not be written, with its path when the system said why.
std::string WriteFailure(int status, int osError, const std::string& output) {
    if (osError != 0) return FormatText("Cannot write file %s: %s.", output.c_str(), std::strerror(osError));
    return StatusText(status, "cannot save dicom file");
}

}  // namespace

int32_t CAnonymizer::AnonymizeFile(CollectedFile& file, const std::string& sourceFolder, const std::string& destFolder,
                                   const std::string& sourcePath, const std::string& destPath) {
    if (destFolder.empty()) return 0;
    std::string folderProblem;
    const std::string writeFolder = WriteFolder(destFolder, folderProblem);
    const std::string output = JoinPath(destFolder, file.newName);
    const std::string input = JoinPath(sourceFolder, file.name);
    const size_t dot = input.rfind('.');
    if (dot != std::string::npos && input.find('/', dot) == std::string::npos && FoldAsciiCase(input.substr(dot)) == ".xml") {
        return 1;
    }
    // An XML file without the suffix (it starts as markup does, with no DICOM preamble) is the XML
    // pass's as well: read as DICOM it would only fail.
    // The file is opened and its start read once: for this look and for the reading below.
    std::string_view inFolder;
    const int sourceAt = sourceFolders_.FolderOf(input, inFolder);
    const DcmOpenedFile opened(sourceAt, inFolder.data());
    const bool dicmPrefix = HasDicmPrefix(opened, input);
    if (!dicmPrefix && IsXmlSideFile(input, file.name)) return 1;
    // Made only where it is shown: the run log (none in the learn step) or the window's status.
    const std::string announce =
        doNotWriteLog_ == 0 || (interactive_ != 0 && reporter_ != nullptr)
            ? FormatText("Anonymize DICOM File: %s\r\nTo:%s\r\n", LogSafe(input).c_str(), LogSafe(output).c_str())
            : std::string();
    // In a folder, a file that does not start as DICOM data does is announced only when it reads
    // as DICOM all the same.
    const bool foreign = skipOtherFiles_ && !StartsAsDicom(input, dicmPrefix);
    if (!foreign) WriteLog(announce, runLogPath_, 0, 0);
    if (interactive_ != 0 && reporter_ != nullptr) reporter_->Status(announce);
    if (writeFolder.empty()) {
        if (foreign) WriteLog(announce, runLogPath_, 0, 0);
        WriteLog("Failed to anonymize DICOM File - save. - " + folderProblem + "\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    // Written through the descriptor of its folder where the destination's folders reached it.
    // No entry of its name there (one lstat) is neither the input nor a file the write replaces:
    // neither is asked again. In a folder this run made no entry is the input (see
    // DestinationFolders.h), nor one whose mode is kept: its name is not looked up at all, and an
    // entry that stands there all the same (the run's own) is replaced when the new file is whole.
    const int writeAt = destFolders_.IsOpen() && writeFolder != destFolder && file.newName.find('/') == std::string::npos
                            ? destFolders_.Reached()
                            : -1;
    bool targetAbsent = false;
    if (writeAt >= 0) {
        struct stat st {};
        targetAbsent = destFolders_.ReachedMade() ||
                       (::fstatat(writeAt, file.newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT);
    }
    if (!targetAbsent && WouldOverwriteInput(input, output)) {
        if (foreign) WriteLog(announce, runLogPath_, 0, 0);
        WriteLog("Failed to anonymize DICOM File - save. - The destination is the source file.\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    DcmElemNodeList tree;
    HeaderGuard header;
    size_t pair = std::string::npos;
    const auto setEncoding = [&] {
        bigEndianData_ = header.header.dataSetEncoding == DcmExplicitVRBigEndian;
        implicitData_ = header.header.dataSetEncoding == DcmImplicitVRLittleEndian;
    };
    // Whichever way the file ends, the next one starts without this one's encoding.
    struct EncodingReset {
        CAnonymizer* engine;
        ~EncodingReset() {
            engine->bigEndianData_ = false;
            engine->implicitData_ = false;
        }
    } encodingReset{this};
    try {
        DcmDiagText diagnostics(1024);
        DcmFileReadReport readReport;
        int status = 0;
        {
            // Long binary values stay in the file until written (the kernel copies them there),
            // unless a pass reads them (LoadValuesThePassesRead).
            DcmReadOptions options = DcmGetDefaultReadOptions();
            options.deferValuesAbove = kDeferValuesAbove;
            const DcmThreadReadOptions readScope(options);
            status = DcmReadOpenedFile(opened, input.c_str(), &tree.head(), &header.header, &diagnostics, nullptr,
                                       &readReport);
        }
        // The reader steps over defects it reports; a damaged, truncated or non-DICOM file must
        // not be written as if it had been read whole (its bytes could pass through unchanged).
        // Elements whose VR letters are no standard VR were read whole all the same (the pass
        // gives them the dictionary's VR), and so were items read in the other VR encoding
        // under an element of undefined length that is no sequence (the pass writes it as one);
        // any other remark fails the file.
        if (status == 0 && (tree.head() == nullptr || ((!diagnostics.empty() || HasReadDefects(tree.head(), 0)) &&
                                                       !OnlyReadWholeRemarks(readReport.reader)))) {
            status = 2;
        }
        // A delimiter where none may stand ends the reading early: what follows it is missing.
        if (status == 0 && HasStrayDelimiters(tree.head())) {
            diagnostics.Append("A delimitation item stands where no sequence or item ends.\r\n");
            status = 2;
        }
        // The data ended inside a sequence or item, or a sequence holds loose elements: the tree
        // would not be written as a file that reads back whole.
        if (status == 0) {
            if (const std::string fault = WholenessFault(tree.head()); !fault.empty()) {
                diagnostics.Append(fault + "\r\n");
                status = 2;
            }
        }
        // In a folder, a file that is neither DICOM nor XML (a desktop's folder index, a JSON
        // file) is no file to de-identify: it is left behind, said so, and fails nothing.
        if (status != 0 && foreign) {
            WriteLog(FormatText("Skipped %s: neither a DICOM nor an XML file, not copied.\r\n\r\n", LogSafe(input).c_str()),
                     runLogPath_, 0, 0);
            file.state = kFileSkipped;
            --total_;
            return 0;
        }
        if (foreign) WriteLog(announce, runLogPath_, 0, 0);
        if (status != 0) {
            std::string reason = StatusText(status, "cannot read dicom file");
            const uint32_t maxDepth = DcmGetDefaultReadOptions().maxDepth;
            if (DiagnosticsSayTooDeep(diagnostics.str())) {
                reason += FormatText(" - the sequences are nested too deep (more than %u levels)", maxDepth);
            }
            WriteLog(FormatText("Failed to anonymize DICOM File - read. - %s\r\n\r\n", reason.c_str()), runLogPath_, 0, 0);
            if (!diagnostics.empty()) WriteLog(DiagnosticsEntry(diagnostics.str()), runLogPath_, 0, 0);
            setEncoding();
            // The element pass records what was read, every value of it.
            if (DcmLoadDeferredValues(tree.head()) == DcmSuccess) RecordFailedFileIdentities(tree.head());
            return 0;
        }
        if (keepNamePairs_) {
            pair = namePairs_.Add(FileNamePair{RelativeTo(input, sourcePath), Trimmed(input), RelativeTo(output, destPath),
                                               Trimmed(output)});
        }
        // A file that changed since it was read is not read again: what the first pass learnt of
        // it stands, and nothing of it is recorded here.
        if (LoadValuesThePassesRead(tree.head()) == 0) {
            WriteLog("Failed to anonymize DICOM File - read. - " + StatusText(DcmSourceChanged, "") + ".\r\n\r\n",
                     runLogPath_, 0, 0);
            return 0;
        }
        // A DICOMDIR given as a file: its record offsets follow the records as written, when
        // they can be followed at all (records coded under another VR are read as items first).
        DcmDirReadHiddenRecords(tree.head(), header.header.dataSetEncoding == DcmExplicitVRBigEndian);
        const DcmElemNode* records = TopLevelNode(tree.head(), 0x0004, 0x1220);
        const bool directory = records != nullptr;
        if (const std::string fault = DcmDirOffsetsFault(tree.head(), header.header); !fault.empty()) {
            WriteLog("Failed to anonymize DICOM File - read. - " + fault + "\r\n\r\n", runLogPath_, 0, 0);
            setEncoding();
            RecordFailedFileIdentities(tree.head());
            return 0;
        }
        DcmDirOffsetsToRecordNumbers(tree.head(), header.header);
        SortByTag(tree.head());
        charset_.clear();
        DcmElemNode* charset = nullptr;
        if (DcmFindElemNode(tree.head(), nullptr, 0x0008, 0x0005, &charset) == 0 && charset != nullptr) {
            const std::string declared = ValueText(*charset);
            // A control character inside the declaration (a damaged byte) names no set: the
            // texts of the file cannot be told apart, nor would other readers take the file.
            const std::string bytes = HasValue(*charset) ? std::string(reinterpret_cast<const char*>(charset->value),
                                                                       charset->valueLength)
                                                         : std::string();
            const size_t end = bytes.find_last_not_of(std::string(" \0", 2));
            if (end != std::string::npos &&
                std::any_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
                WriteLog("Failed to anonymize DICOM File - read. - The Specific Character Set (0008,0005) holds a "
                         "control character.\r\n\r\n",
                         runLogPath_, 0, 0);
                setEncoding();
                RecordFailedFileIdentities(tree.head());
                return 0;
            }
            charset_ = declared;
            // A term no reader knows: its texts are read as the default repertoire, and as UTF-8
            // where they are valid UTF-8, when identities are recorded and looked for.
            if (std::string unknown; (void)ReadIdentityText({}, charset_, false, &unknown), !unknown.empty()) {
                WriteLog(FormatText("Warning: DICOM File %s: the Specific Character Set (0008,0005) term \"%s\" is "
                                    "unknown; its texts are read as ISO_IR 6 (Windows-1252 above it, UTF-8 where they "
                                    "are valid UTF-8).\r\n",
                                    input.c_str(), unknown.c_str()),
                         runLogPath_, 0, 1);
            }
        }
        setEncoding();
        UseLearnedUids(input);
        const int32_t passed = AnonymizeElements(tree.head(), "", 0);
        learnedUids_->Erase(input);
        if (passed != 0) ReplaceSameDates(tree.head(), "", 0);
        replacedDates_.clear();
        ruleDateNodes_.clear();
        if (passed != 0) CleanTextValues(tree.head(), "", output, 0);
        if (passed != 0) WarnOfFileIdIdentities(tree.head(), "", output, 0);
        bigEndianData_ = false;
        implicitData_ = false;
        if (passed == 0) {
            WriteLog("Failed to anonymize DICOM File - element. - " + PassFailure() + "\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        // A DICOMDIR whose records the rules took away is no DICOMDIR readers take.
        if (const DcmElemNode* left = TopLevelNode(tree.head(), 0x0004, 0x1220);
            directory && (left == nullptr || left->hasChildren == 0)) {
            WriteLog("Failed to anonymize DICOM File - element. - The DICOMDIR's record sequence (0004,1220) is "
                     "gone.\r\n\r\n",
                     runLogPath_, 0, 0);
            return 0;
        }
        // Bytes that read only as elements no data set may hold (zeros read as command elements)
        // leave nothing: an empty file is no DICOM file.
        if (tree.head() == nullptr) {
            WriteLog("Failed to anonymize DICOM File - element. - No element is left to write.\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        InsertRuleElements(tree.head());
        if (!pixelRules_.empty()) {
            std::string failure;
            if (AnonymizePixels(tree.head(), tree.head(), failure) == 0) {
                WriteLog("Failed to anonymize DICOM File - pixel. - " + failure + "\r\n\r\n", runLogPath_, 0, 0);
                return 0;
            }
        }
        DropJpegSegments(tree.head());
        if (std::string failure; FinishFileMeta(tree.head(), header.header, failure) == 0) {
            WriteLog("Failed to anonymize DICOM File - meta. - " + failure + "\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        DcmDirRecordNumbersToOffsets(tree.head(), header.header);
        int osError = 0;
        const int written =
            writeAt >= 0
                ? DcmWriteFileAt(writeAt, file.newName.c_str(), tree.head(), &header.header, &osError, targetAbsent)
                : DcmWriteFile(JoinPath(writeFolder, file.newName).c_str(), tree.head(), &header.header, &osError);
        if (written == DcmSourceChanged) {
            // Read as any file that cannot be read: nothing is written for it.
            WriteLog("Failed to anonymize DICOM File - read. - " + StatusText(written, "") + ".\r\n\r\n", runLogPath_, 0,
                     0);
            return 0;
        }
        if (written != 0) {
            WriteLog(FormatText("Failed to anonymize DICOM File - save. - %s\r\n\r\n",
                                LogSafe(WriteFailure(written, osError, output)).c_str()),
                     runLogPath_, 0, 0);
            return 0;
        }
    } catch (const core::LibraryMissing& missing) {
        // A library loaded on first use (core/LazyLibrary.h) that this file needs is not there.
        bigEndianData_ = false;
        implicitData_ = false;
        WriteLog(FormatText("Failed to anonymize DICOM File. - %s.\r\n\r\n", LogSafe(missing.what()).c_str()), runLogPath_,
                 0, 0);
        return 0;
    } catch (const std::exception&) {
        bigEndianData_ = false;
        implicitData_ = false;
        WriteLog("Failed to anonymize DICOM File. - Unexcepted error.\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    WriteLog("DICOM File anonymization succeed.\r\n\r\n", runLogPath_, 0, 0);
    ++succeeded_;
    if (pair < namePairs_.size()) namePairs_.SetWritten(pair);
    file.state = 1;
    return 1;
}

void CAnonymizer::SpillBetweenFiles(CollectedFiles& files) {
    identities_.Spill();
    map_.Spill();
    namePairs_.Spill();
    files.Spill();
    WarnOfTemporaryFolder();
}

void CAnonymizer::WarnOfTemporaryFolder() {
    if (temporaryWarned_ || TemporaryFileFailures() == temporaryFailuresAtStart_) return;
    temporaryWarned_ = true;
    const std::string text = FormatText(
        "Warning: The run's temporary files cannot be made or written in %s (TMPDIR): what the run keeps stays in memory.\r\n",
        LogSafe(TemporaryFolder()).c_str());
    WriteLog(text, runLogPath_, 0, 1);
    if (interactive_ == 0 && reporter_ != nullptr) reporter_->Echo(text);
}

void CAnonymizer::WalkDicomFiles(CollectedFolder& folder, const std::string& parentSource, const std::string& parentDest,
                                 const std::string& sourcePath, const std::string& destPath) {
    // Of a chunk's walk, what lies before its first file is passed over unread.
    const std::optional<size_t> start = SeekWalk(folder, walkIndex_, walkFirst_);
    if (!start) return;
    const std::string dest = WalkFolder(parentDest, folder.newName);
    const std::string source = WalkFolder(parentSource, folder.name);
    CollectedFiles& files = folder.files;
    for (size_t i = *start; i < files.size(); ++i) {
        if (Cancelled()) return;
        // Of a shard's walk, the files of the other shards are passed over; past its last
        // file nothing is left to do.
        if (walkIndex_ >= walkEnd_) return;
        if (IsDicomDir(files.Name(i))) continue;
        const uint64_t index = walkIndex_;
        if (!InWalk()) continue;
        CollectedFile file = files[i];
        AnonymizeFile(file, source, dest, sourcePath, destPath);
        files.SetState(i, file.state);
        if (states_ != nullptr && file.state != 0) {
            states_->Kind('F');
            states_->Number(index);
            states_->Number(static_cast<uint64_t>(static_cast<int64_t>(file.state)));
        }
        SpillBetweenFiles(files);
    }
    for (CollectedFolder& sub : folder.subFolders) {
        if (Cancelled() || walkIndex_ >= walkEnd_) return;
        WalkDicomFiles(sub, source, dest, sourcePath, destPath);
    }
}

void CAnonymizer::WalkDicomDirs(CollectedFolder& folder, const std::string& parentSource, const std::string& parentDest) {
    const std::string dest = WalkFolder(parentDest, folder.newName);
    const std::string source = WalkFolder(parentSource, folder.name);
    CollectedFiles& files = folder.files;
    for (size_t i = 0; i < files.size(); ++i) {
        if (Cancelled()) return;
        if (!IsDicomDir(files.Name(i))) continue;
        CollectedFile file = files[i];
        AnonymizeDicomDir(file, source, dest);
        files.SetState(i, file.state);
        SpillBetweenFiles(files);
    }
    for (CollectedFolder& sub : folder.subFolders) {
        if (Cancelled()) return;
        WalkDicomDirs(sub, source, dest);
    }
}

void CAnonymizer::WalkXmlFiles(CollectedFolder& folder, const std::string& parentSource, const std::string& parentDest) {
    const std::string dest = WalkFolder(parentDest, folder.newName);
    const std::string source = WalkFolder(parentSource, folder.name);
    CollectedFiles& files = folder.files;
    // A file of the folder that failed as DICOM (and is no XML) kept its values from the run:
    // only DICOM documents in XML, which get the rules by tag, may then be written beside it.
    bool dicomFailed = false;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files.State(i) != 0) continue;
        const std::string name = files.Name(i);
        if (!IsXmlSideFile(JoinPath(source, name), name)) dicomFailed = true;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (Cancelled()) return;
        if (files.State(i) != 0) continue;
        CollectedFile file = files[i];
        AnonymizeXmlFile(file, source, dest, dicomFailed);
        files.SetState(i, file.state);
        SpillBetweenFiles(files);
    }
    for (CollectedFolder& sub : folder.subFolders) {
        if (Cancelled()) return;
        WalkXmlFiles(sub, source, dest);
    }
}

void CAnonymizer::LearnFolder(CollectedFolder& folder, const std::string& parentSource, int phase) {
    // Of a chunk's walk, what lies before its first file is passed over unread.
    size_t start = 0;
    if (phase == 0) {
        const std::optional<size_t> seek = SeekWalk(folder, walkIndex_, walkFirst_);
        if (!seek) return;
        start = *seek;
    }
    const std::string source = WalkFolder(parentSource, folder.name);
    CollectedFiles& files = folder.files;
    for (size_t i = start; i < files.size(); ++i) {
        if (Cancelled()) return;
        // Of a shard's walk, the files of the other shards are passed over; past its last
        // file nothing is left to do.
        if (phase == 0 && walkIndex_ >= walkEnd_) return;
        const std::string name = files.Name(i);
        if (phase == 0 && !IsDicomDir(name) && !InWalk()) continue;
        const std::string input = JoinPath(source, name);
        if (phase == 0 && !IsDicomDir(name)) LearnDicomFile(input, false);
        if (phase == 1 && IsDicomDir(name)) LearnDicomFile(input, true);
        if (phase == 2) {
            std::string_view inFolder;
            const int at = sourceFolders_.FolderOf(input, inFolder);
            if (IsXmlSideFileAt(at, inFolder.data(), name)) LearnXmlFile(input);
        }
        SpillBetweenFiles(files);
    }
    for (CollectedFolder& sub : folder.subFolders) {
        if (Cancelled() || (phase == 0 && walkIndex_ >= walkEnd_)) return;
        LearnFolder(sub, source, phase);
    }
}

void CAnonymizer::LearnDicomFile(const std::string& input, bool directory) {
    // The XML pass's files, as AnonymizeFile leaves them to it.
    const size_t dot = input.rfind('.');
    if (dot != std::string::npos && input.find('/', dot) == std::string::npos && FoldAsciiCase(input.substr(dot)) == ".xml") {
        if (learnChunks_ != nullptr) learnChunks_->markup.store(true, std::memory_order_relaxed);
        return;
    }
    const size_t slash = input.rfind('/');
    // Long binary values are passed over unread below: a small file is read whole, of a larger
    // one the first part that holds its elements before the pixel data as a rule.
    std::string_view inFolder;
    const int sourceAt = sourceFolders_.FolderOf(input, inFolder);
    const DcmOpenedFile opened(sourceAt, inFolder.data(), kLearningHeadBytes);
    const bool dicmPrefix = HasDicmPrefix(opened, input);
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    // A worker's: whether the merge's XML pass would take this file, from the bytes read here (a
    // file not read so is taken for one).
    if (learnChunks_ != nullptr && !learnChunks_->markup.load(std::memory_order_relaxed) &&
        (!opened.IsRegular() || IsXmlSideFileHead(name, std::string_view(reinterpret_cast<const char*>(opened.Head()), opened.HeadSize())))) {
        learnChunks_->markup.store(true, std::memory_order_relaxed);
    }
    if (!dicmPrefix && IsXmlSideFile(input, name)) return;
    if (interactive_ != 0 && reporter_ != nullptr) reporter_->Status(std::string(kLearningStatus) + LogSafe(input) + "\r\n");
    // Text values are what is learnt: long binary values (pixel data above all) are not read,
    // unless one of them stands elsewhere than in pixel data (a sequence coded as UN or OB, whose
    // items the pass reads): then the file is read whole.
    DcmElemNodeList tree;
    HeaderGuard header;
    int status = 0;
    for (const bool whole : {false, true}) {
        DcmReadOptions options = DcmGetDefaultReadOptions();
        if (!whole) {
            options.binaryValuePrefix = 1;
            options.reuseSparseValues = 1;  // the values are only looked at, and the tree released
        }
        const DcmThreadReadOptions readScope(options);
        DcmReleaseElemNodes(tree.head());
        tree.head() = nullptr;
        DcmFreeFileHeader(&header.header);
        header.header = DcmFileHeader{};
        DcmDiagText diagnostics(1024);
        status = DcmReadOpenedFile(opened, input.c_str(), &tree.head(), &header.header, &diagnostics, nullptr);
        if (!HoldsLongValueBesidePixels(tree.head(), 0)) break;
    }
    if (tree.head() == nullptr) return;
    // A file that is no DICOM file is left behind by the second pass; a damaged DICOM file fails
    // there, but what could be read of it is learnt all the same.
    if (status != 0 && skipOtherFiles_ && !StartsAsDicom(input, dicmPrefix)) return;
    struct EncodingReset {
        CAnonymizer* engine;
        ~EncodingReset() {
            engine->bigEndianData_ = false;
            engine->implicitData_ = false;
            engine->learnedUids_->Release();
        }
    } encodingReset{this};
    bigEndianData_ = header.header.dataSetEncoding == DcmExplicitVRBigEndian;
    implicitData_ = header.header.dataSetEncoding == DcmImplicitVRLittleEndian;
    DcmDirReadHiddenRecords(tree.head(), bigEndianData_);
    charset_.clear();
    DcmElemNode* charset = nullptr;
    if (!directory && DcmFindElemNode(tree.head(), nullptr, 0x0008, 0x0005, &charset) == 0 && charset != nullptr) {
        charset_ = ValueText(*charset);
    }
    UseLearnedUids(input);
    LearnElements(tree.head(), directory ? 1 : 0);
    learnedUids_->Release();
}
