#include "core/DcmFileOutcome.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "core/DcmFile.h"
#include "core/DcmFileContent.h"
#include "core/TextFormat.h"

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr uint64_t kNowhere = std::numeric_limits<uint64_t>::max();

bool CapitalLetter(int c) { return c >= 'A' && c <= 'Z'; }

std::string TagText(uint16_t group, uint16_t element) { return FormatText("(%04X,%04X)", group, element); }

// The reader's message on one line, without its line end.
std::string OneLine(const std::string& message) {
    std::string line;
    for (char c : message) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string Where(const DcmFileReadReport& report, uint64_t offset) {
    if (report.inflatedFrom != 0 && offset >= report.inflatedFrom) {
        return "byte " + std::to_string(offset - report.inflatedFrom) + " of the inflated data set";
    }
    return "byte " + std::to_string(offset);
}

std::string DefectLine(const DcmFileReadReport& report, const DcmReadReport::Defect& defect) {
    std::string line = Where(report, defect.offset);
    if (defect.group != 0xFFFF || defect.element != 0xFFFF) line += " in element " + TagText(defect.group, defect.element);
    return line + ": " + OneLine(defect.message);
}

// Why a top-level node does not hold together with those before it; empty when it does.
std::string Misfit(const DcmElemNode& node, bool first, uint32_t previousTag) {
    const uint32_t tag = uint32_t{node.group} << 16 | node.element;
    if (!DcmIsDataSetGroup(node.group)) return "its group cannot stand in a data set";
    if (!first && tag <= previousTag) {
        return "its tag does not follow " + TagText(static_cast<uint16_t>(previousTag >> 16),
                                                    static_cast<uint16_t>(previousTag & 0xFFFF));
    }
    if (node.vr != kDcmNoVR && !(CapitalLetter(node.vr >> 8) && CapitalLetter(node.vr & 0xFF))) {
        return "its VR is not two letters";
    }
    return {};
}

// Whether the data of a regular file begins with elements that hold together, as content
// detection asks of a data set: the bytes after "DICM" must too, else they are no data set. A
// meta group is judged on its own (the data set after it may be in another encoding, or
// deflated).
bool StartHoldsTogether(const char* path, const DcmFileReadReport& report, const DcmElemNode* head) {
    if (report.fileSize <= report.dataStart) return false;
    uint64_t dataSize = report.fileSize - report.dataStart;
    if (report.inflatedFrom > report.dataStart) dataSize = std::min(dataSize, report.inflatedFrom - report.dataStart);
    if (head != nullptr && head->group == 0x0002) {
        size_t index = 0;
        for (const DcmElemNode* node = head; node != nullptr; node = node->next, ++index) {
            if (node->group == 0x0002) continue;
            if (index < report.reader.topOffsets.size()) {
                dataSize = std::min(dataSize, report.reader.topOffsets[index] - report.dataStart);
            }
            break;
        }
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    DcmEncoding encoding = DcmExplicitVRLittleEndian;
    const bool holds = DcmGuessFileDataSetEncoding(fd, report.dataStart, dataSize, encoding);
    ::close(fd);
    return holds;
}

void FreeFrom(DcmElemNode*& head, size_t index) {
    DcmElemNode** link = &head;
    for (size_t i = 0; i < index && *link != nullptr; ++i) link = &(*link)->next;
    DcmElemNode* rest = *link;
    *link = nullptr;
    DcmReleaseElemNodes(rest);
}

}  // namespace

DcmFileOutcome DcmReadFileJudged(const char* path, DcmElemNode** head, DcmFileHeader* header,
                                 DcmDiagText* diagnostics, DcmQuestionCallback question) {
    DcmFileOutcome out;
    DcmFileReadReport report;
    out.status = DcmReadFile(path, head, header, diagnostics, question, &report);
    if (head == nullptr) {
        out.summary = "nothing sound was read: the file could not be read";
        return out;
    }
    const std::string diagnosticsLine = diagnostics != nullptr ? OneLine(diagnostics->str()) : std::string();
    for (const DcmFileReadReport::MetaRemark& remark : report.metaRemarks) {
        out.warnings.push_back(Where(report, remark.offset) + ": " + remark.text);
    }

    std::vector<DcmReadReport::Defect> serious;
    std::vector<std::string> remarks;
    for (const DcmReadReport::Defect& defect : report.reader.defects) {
        if (defect.remark) {
            remarks.push_back(DefectLine(report, defect));
        } else {
            serious.push_back(defect);
        }
    }
    const std::vector<uint64_t>& starts = report.reader.topOffsets;
    const std::vector<uint64_t>& ends = report.reader.topEnds;
    if (out.status != 0 && out.status != 4 && serious.empty()) {
        // A stop that no element carries: the file itself (it cannot be opened, it is too short).
        DcmReadReport::Defect defect;
        defect.offset = ends.empty() ? report.dataStart : ends.back();
        defect.message = diagnosticsLine.empty() ? "the file could not be read" : diagnosticsLine;
        serious.push_back(defect);
    }

    // The top-level elements must hold together; the first that does not, and all after it, are
    // bytes read as elements.
    size_t count = 0;
    size_t cut = kNone;
    std::string cutWhy;
    uint32_t previous = 0;
    for (const DcmElemNode* node = *head; node != nullptr; node = node->next, ++count) {
        if (cut != kNone) continue;
        cutWhy = Misfit(*node, count == 0, previous);
        if (!cutWhy.empty()) {
            cut = count;
            continue;
        }
        previous = uint32_t{node->group} << 16 | node->element;
    }
    const size_t kept = cut == kNone ? count : cut;

    // Which kept elements a defect lies in: they were not read whole. Elements of the data set
    // read without one are sound.
    std::vector<bool> hit(kept, false);
    size_t sound = 0;
    size_t dataElements = 0;
    {
        size_t index = 0;
        for (const DcmElemNode* node = *head; node != nullptr && index < kept; node = node->next, ++index) {
            if (node->group != 0x0002) ++dataElements;
            if (index >= starts.size()) {  // no offsets (not a regular file): judged by the defects alone
                continue;
            }
            const uint64_t start = starts[index];
            const uint64_t end = index < ends.size() ? std::max(ends[index], start + 1) : kNowhere;
            hit[index] = std::any_of(serious.begin(), serious.end(), [&](const DcmReadReport::Defect& d) {
                return d.offset >= start && d.offset < end;
            });
            if (!hit[index] && node->group != 0x0002) ++sound;
        }
        if (starts.empty() && serious.empty()) sound = dataElements;
    }

    // The first problem: the earliest defect or the element that does not hold together.
    std::string firstProblem;
    uint64_t firstOffset = kNowhere;
    for (const DcmReadReport::Defect& defect : serious) {
        if (defect.offset < firstOffset) {
            firstOffset = defect.offset;
            firstProblem = DefectLine(report, defect);
        }
    }
    std::string cutLine;
    if (cut != kNone) {
        const DcmElemNode* node = *head;
        for (size_t i = 0; i < cut; ++i) node = node->next;
        const uint64_t at = cut < starts.size() ? starts[cut] : kNowhere;
        cutLine = (at != kNowhere ? Where(report, at) + " in element " : std::string("element ")) +
                  TagText(node->group, node->element) + ": " + cutWhy +
                  ", so it and what follows are not read as elements";
        if (at < firstOffset || firstProblem.empty()) {
            firstOffset = at;
            firstProblem = cutLine;
        }
    }

    // A regular file's data must begin with elements that hold together; else what was read is
    // bytes taken for elements.
    if (report.fileSize != 0 && !StartHoldsTogether(path, report, *head)) {
        const std::string line = Where(report, report.dataStart) +
                                 ": the data there does not begin with elements that hold together (a group that "
                                 "may stand in a data set, ascending tags, lengths inside the file, VRs of two "
                                 "letters)";
        out.kind = DcmFileReadKind::Nothing;
        out.elements = 0;
        for (const DcmReadReport::Defect& defect : serious) out.remarks.push_back(DefectLine(report, defect));
        if (!cutLine.empty()) out.remarks.push_back(cutLine);
        out.summary = "nothing sound was read: " + line;
        DcmReleaseElemNodes(*head);
        return out;
    }

    // A meta group without a data set after it holds nothing to show.
    if (serious.empty() && cut == kNone && kept > 0 && dataElements == 0) {
        out.kind = DcmFileReadKind::Nothing;
        out.elements = 0;
        out.remarks = std::move(remarks);
        out.summary = "nothing sound was read: byte " + std::to_string(report.fileSize) +
                      ": the file ends with its meta group, it holds no data set";
        DcmReleaseElemNodes(*head);
        return out;
    }

    out.elements = kept;
    if (kept == 0 && firstProblem.empty()) firstProblem = diagnosticsLine.empty() ? "the file holds no element" : diagnosticsLine;
    if (serious.empty() && cut == kNone && kept > 0) {
        out.kind = DcmFileReadKind::Whole;
        out.remarks = std::move(remarks);
        out.summary = "read whole: " + std::to_string(kept) + " top-level elements";
        return out;
    }
    std::vector<std::string> lines;
    for (const DcmReadReport::Defect& defect : serious) lines.push_back(DefectLine(report, defect));
    if (!cutLine.empty()) lines.push_back(cutLine);

    if (sound == 0) {
        out.kind = DcmFileReadKind::Nothing;
        out.elements = 0;
        out.remarks = std::move(lines);
        out.summary = "nothing sound was read: " + firstProblem;
        DcmReleaseElemNodes(*head);
        return out;
    }
    out.kind = DcmFileReadKind::Part;
    FreeFrom(*head, kept);
    // An element with a defect inside it (a value cut short, a sequence that went wrong) was not
    // read whole: it is left out rather than shown with part of its value under its full length.
    size_t leftOut = 0;
    {
        DcmElemNode** link = head;
        for (size_t index = 0; *link != nullptr && index < kept; ++index) {
            DcmElemNode* node = *link;
            if (!hit[index]) {
                link = &node->next;
                continue;
            }
            lines.push_back(Where(report, starts[index]) + " in element " + TagText(node->group, node->element) +
                            ": left out, it was not read whole");
            *link = node->next;
            node->next = nullptr;
            DcmReleaseElemNodes(node);
            ++leftOut;
        }
    }
    out.elements = kept - leftOut;
    // The remarks about what was read all the same come after the defects.
    lines.insert(lines.end(), remarks.begin(), remarks.end());
    out.remarks = std::move(lines);
    out.summary = "read in part: " + std::to_string(out.elements) +
                  " top-level elements kept; the reading stopped at " + firstProblem;
    return out;
}

std::string DcmFileOutcomeText(const DcmFileOutcome& outcome, const std::string& diagnostics) {
    if (outcome.kind == DcmFileReadKind::Whole && outcome.remarks.empty() && outcome.warnings.empty() &&
        diagnostics.empty()) {
        return {};
    }
    std::string text;
    if (outcome.kind == DcmFileReadKind::Nothing) {
        text = outcome.summary;
        if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        text += ".\r\n";
    } else {
        text = "The file was " + outcome.summary + ".\r\n";
    }
    if (!outcome.warnings.empty()) {
        text += "\r\n";
        for (const std::string& line : outcome.warnings) text += line + "\r\n";
    }
    if (!outcome.remarks.empty()) {
        text += "\r\n";
        for (const std::string& line : outcome.remarks) text += line + "\r\n";
    }
    if (!diagnostics.empty()) text += "\r\n" + diagnostics;
    return text;
}
