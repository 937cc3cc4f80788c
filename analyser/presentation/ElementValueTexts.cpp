/*
 * Turns the value of one DICOM element into text, and a response status into a sentence.
 * GetValueText settles the VR and value class first, and FormatValues then picks the number,
 * string or byte formatter by that class. The form argument selects between three notations: the
 * tree view, the DVT script and a default one. Values that a DVT script cannot hold inline go
 * through WriteSideFile, and the script text carries the file name instead. Side file names come
 * from a process-wide, mutex-guarded counter, and exclusive creation or renaming settles any
 * clash. GetStatusMeaning is separate from this path: it walks an ordered rule table and takes the
 * first match.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/DimseCommandTexts.h"
#include "analyser/presentation/NumberTexts.h"
#include "core/CEventLog.h"
#include "core/DcmBytes.h"
#include "core/DcmUidTable.h"
#include "core/DcmValueText.h"

namespace {

// Gives the stride FormatNumbers uses to walk a value, so it must agree with the number of bytes
// NumberText reads for the same class. The default of 4 covers UL, SL and FL, the AT pair of two
// 16-bit halves, and OT, which is shown in 32-bit words.
uint32_t ValueSize(int32_t valueClass) {
    switch (valueClass) {
    case ValueClassUS:
    case ValueClassSS: return 2;
    case ValueClassFD: return 8;
    default: return 4;
    }
}

// The text of one complete numeric value in the form.
std::string NumberText(int32_t valueClass, const uint8_t* p, int32_t form) {
    using namespace number_texts;
    // There is no length check here: p must have ValueSize(valueClass) readable bytes behind it.
    // FormatNumbers ensures that by calling only when enough of the value is left.
    std::string out;
    switch (valueClass) {
    case ValueClassUS:
    case ValueClassUL: {
        const bool word = valueClass == ValueClassUS;
        const uint32_t v = word ? ReadLE16(p) : ReadLE32(p);
        // The value 512 as US reads "512 (0200H)" in the tree, "512" in DVT and "512 (0x200)"
        // otherwise. The widths are minimums, so the larger UL gets eight hex digits in the tree
        // where US gets four.
        if (form == ValueFormTree) {  // "%2u (%04XH)", "%4u (%08XH)"
            AppendUnsigned(out, v, word ? 2 : 4);
            out += " (";
            AppendHex(out, v, word ? 4 : 8);
            out += "H)";
        } else if (form == ValueFormDvt) {  // "%u"
            AppendUnsigned(out, v);
        } else {  // "%u (0x%x)"
            AppendUnsigned(out, v);
            out += " (0x";
            AppendHex(out, v, 1, false);
            out += ')';
        }
        return out;
    }
    case ValueClassSS:
    case ValueClassSL: {
        const bool word = valueClass == ValueClassSS;
        // The cast through int16_t brings in the sign: the word 0xFFFE becomes -2, where widening
        // it directly would give 65534.
        const int32_t v = word ? static_cast<int16_t>(ReadLE16(p)) : static_cast<int32_t>(ReadLE32(p));
        const uint32_t bits = static_cast<uint32_t>(v);
        if (form == ValueFormTree) {  // "%2d (%04XH)", "%4d (%08XH)"
            AppendSigned(out, v, word ? 2 : 4);
            out += " (";
            AppendHex(out, bits, word ? 4 : 8);
            out += "H)";
        } else if (form == ValueFormDvt) {  // "%d"
            AppendSigned(out, v);
        } else {  // "%d (%s0x%x)"
            // The magnitude is computed in unsigned arithmetic because negating the smallest
            // int32_t would overflow; here 0x80000000 simply stays 0x80000000. For -2 the bits are
            // 0xFFFFFFFE, 0u minus that is 2, and the text becomes "-2 (-0x2)".
            const uint32_t magnitude = v < 0 ? 0u - bits : bits;
            AppendSigned(out, v);
            out += v < 0 ? " (-0x" : " (0x";
            AppendHex(out, magnitude, 1, false);
            out += ')';
        }
        return out;
    }
    case ValueClassAT: {
        // A tag is stored as two separate 16-bit numbers, group first, so it must not be read as
        // one 32-bit word, which would swap the halves. The bytes 10 00 20 00 give "(0010, 0020)"
        // in the tree, "0x00100020" in DVT and "(0010,0020)" otherwise.
        const uint32_t g = ReadLE16(p);
        const uint32_t e = ReadLE16(p + 2);
        // "(%04X, %04X)", "0x%04X%04X", "(%04X,%04X)"
        out += form == ValueFormDvt ? "0x" : "(";
        AppendHex(out, g, 4);
        if (form != ValueFormDvt) out += form == ValueFormTree ? ", " : ",";
        AppendHex(out, e, 4);
        if (form != ValueFormDvt) out += ')';
        return out;
    }
    case ValueClassFL:
    case ValueClassFD: {
        double v = 0.0;
        if (valueClass == ValueClassFL) {
            float f = 0.0F;
            // Copied with memcpy because p may stand at any address inside the value, and reading
            // through a cast pointer would break alignment and aliasing rules. The bytes are taken
            // in the host's own order.
            std::memcpy(&f, p, 4);
            v = f;
        } else {
            std::memcpy(&v, p, 8);
        }
        // All three formats print six decimals, so 1.5 reads "1.500000"; DVT adds quotes around
        // it. The width 4 in the tree format adds no padding to a finite number, whose text has at
        // least eight characters.
        if (form == ValueFormTree) return FormatText("%4f", v);
        if (form == ValueFormDvt) return FormatText("\"%f\"", v);
        return FormatText("%.6f", v);
    }
    // The form plays no part for this class: each word is lower-case hex without leading zeros in
    // all three notations.
    default:  // OT words: "%x"
        number_texts::AppendHex(out, ReadLE32(p), 1, false);
        return out;
    }
}

// Returns an owned copy, with valueLength as the bound, so the value does not need a terminating
// zero of its own.
std::string TextUpToZero(const DcmElemNode& node) {
    return std::string(TextToZero(reinterpret_cast<const char*>(node.value), node.valueLength));
}

// Each thread has its own generator, seeded once, so no lock is needed. The cast matters because
// the generator's result type may be wider than 32 bits, while %08X expects an unsigned int. Two
// calls can still yield the same digits; the exclusive open in OpenSideFile catches that.
std::string HexDigits8() {
    static thread_local std::mt19937 random{std::random_device{}()};
    return FormatText("%08X", static_cast<uint32_t>(random()));
}

// Side files are numbered in the order an export makes them, one count for each folder and
// prefix, so that two runs of the same export into empty folders name every file alike. A
// number already taken in the folder (an earlier export there) is stepped over.
class SideFileNumbers {
public:
    // The number to try next for the folder and prefix.
    uint32_t Next(const std::filesystem::path& dir, std::string_view prefix) {
        // The lock spans both the lookup and the increment, so two threads exporting to the same
        // folder and prefix receive different numbers.
        std::lock_guard lock(mutex_);
        uint32_t& next = next_[Key(dir, prefix)];
        // A new map entry starts at zero, which stands for "not used yet" and is turned into 1.
        // The same line makes the count go on at 1 after it wraps past 0xFFFFFFFF, so zero is not
        // handed out.
        if (next == 0) next = 1;
        return next++;
    }

private:
    // Making the path absolute and normal lets "out" and "./out" share one count. This works on
    // the spelling alone: a folder reached through a symbolic link gets a separate count, and the
    // exclusive create or rename then steps over names already taken. The zero byte cannot occur
    // in a path, so it keeps folder and prefix from running together. If no absolute path can be
    // formed, the folder is used as given.
    static std::string Key(const std::filesystem::path& dir, std::string_view prefix) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
        return (ec ? dir : absolute).lexically_normal().string() + '\0' + std::string(prefix);
    }
    std::mutex mutex_;
    std::map<std::string, uint32_t> next_;
};

// One counter object serves the whole process and is built on first use, which C++ makes
// thread-safe. The counts are not stored anywhere, so a new process starts at 1 again and relies
// on the callers to skip existing files.
SideFileNumbers& Numbers() {
    static SideFileNumbers numbers;
    return numbers;
}

// Every call uses up a number, even if the caller then fails to create the file. The first call
// for prefix "bin" in a folder gives "bin00000001.tmp".
std::string NumberedSideName(const std::filesystem::path& dir, std::string_view prefix) {
    return std::string(prefix) + FormatText("%08X", Numbers().Next(dir, prefix)) + ".tmp";
}

// Opens a new file with a free name in the folder: numbered (see SideFileNumbers), or with
// random digits for the hidden files that are renamed once written; the descriptor, or -1
// (logged).
int OpenSideFile(const std::string& folder, std::string_view prefix, std::string& name, bool numbered) {
    // An empty folder means the current directory. The name handed back through the reference
    // never includes the folder, so callers must join the two themselves.
    const std::filesystem::path dir(folder.empty() ? std::string(".") : folder);
    int lastError = 0;
    // Numbered names get far more attempts because an earlier export may have left a long unbroken
    // run of taken numbers, each costing one attempt. With 32 random bits a repeated clash is
    // unlikely, so 100 is ample.
    for (int attempt = 0; attempt < (numbered ? 100000 : 100); ++attempt) {
        name = numbered ? NumberedSideName(dir, prefix) : std::string(prefix) + HexDigits8() + ".tmp";
        const std::string path = (dir / name).string();
        // O_EXCL makes the test for a free name and the creation one step: an existing file gives
        // EEXIST and is never opened or truncated. O_CLOEXEC keeps the descriptor from passing to
        // a program started by exec.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        lastError = errno;
        // Another name helps only when this one was taken. A missing folder or a denied permission
        // would fail the same way for every name, so the loop stops and that error is logged.
        if (lastError != EEXIST) break;
    }
    LogElementExportFailure(FormatText("Cannot create a value file %s*.tmp in %s: %s",
                                       std::string(prefix).c_str(), dir.string().c_str(), std::strerror(lastError)));
    // The last name tried belongs to no file of ours, so it is cleared before the failure is
    // returned.
    name.clear();
    return -1;
}

// One row of the status table. All conditions that are set must hold together, and command2 is
// looked at only when command is not null. A null condition widens the row, which is why the
// position of a row in kRules matters.
struct StatusRule {
    const char* command;   // one command name, or null for any
    const char* command2;  // a second command name the rule also applies to, or null
    const char* const* sopClasses;  // null-ended list, or null for any
    const char* status;    // four characters, 'x' matches any digit
    const char* text;
};

// Compares against four upper-case hex digits, so letters in a pattern must be upper case too,
// while a lower-case 'x' is the wildcard. Status 0xA712 becomes "A712" and matches "A7xx" but not
// "A700". The pattern must have at least four characters, as its length is not checked.
bool StatusMatches(const char* pattern, uint16_t status) {
    const std::string digits = FormatText("%04X", status);
    for (size_t i = 0; i < 4; ++i) {
        if (pattern[i] != 'x' && pattern[i] != digits[i]) return false;
    }
    return true;
}

// SOP classes of the rules.
constexpr const char* kStudyContent[] = {"1.2.840.10008.1.9", nullptr};
// The closing nullptr is what stops the search in GetStatusMeaning, so any list added or edited
// here must keep it as its last entry.
constexpr const char* kGetDetached[] = {"1.2.840.10008.3.1.2.1.1", "1.2.840.10008.3.1.2.2.1", "1.2.840.10008.3.1.2.3.1",
                                        "1.2.840.10008.3.1.2.3.2", "1.2.840.10008.3.1.2.3.4", nullptr};
constexpr const char* kMpps[] = {"1.2.840.10008.3.1.2.3.3", nullptr};
constexpr const char* kGpsps[] = {"1.2.840.10008.5.1.4.32.2", nullptr};
constexpr const char* kGppps[] = {"1.2.840.10008.5.1.4.32.3", nullptr};
constexpr const char* kResults[] = {"1.2.840.10008.3.1.2.5.1", "1.2.840.10008.3.1.2.6.1", nullptr};
constexpr const char* kFilmSession[] = {"1.2.840.10008.5.1.1.1", nullptr};
constexpr const char* kFilmBox[] = {"1.2.840.10008.5.1.1.2", nullptr};
constexpr const char* kGrayBox[] = {"1.2.840.10008.5.1.1.4", nullptr};
// Contains the kGrayBox UID and a second one. Rows that name kGrayBox therefore do not apply to
// the second class: its N-SET-RSP with status 0000 falls through to the general "Success" row, and
// with B605 it finds no text.
constexpr const char* kImageBoxes[] = {"1.2.840.10008.5.1.1.4", "1.2.840.10008.5.1.1.4.1", nullptr};
constexpr const char* kPresentationLut[] = {"1.2.840.10008.5.1.1.23", nullptr};
constexpr const char* kPullPrint[] = {"1.2.840.10008.5.1.1.31", nullptr};
constexpr const char* kOverlayBox[] = {"1.2.840.10008.5.1.1.24.1", nullptr};
constexpr const char* kPrintQueue[] = {"1.2.840.10008.5.1.1.26", nullptr};

constexpr const char* kWarnOptional = "Warning : Requested optional Attributes are not supported";
constexpr const char* kDensity =
    "Warning: Requested Min Density or Max Density outside of printer's operating range. The printer will use its "
    "respective minimum or maximum density value instead.";

// Order decides the result, since the first matching row wins. Rows for a SOP class must stand
// before rows for the command alone, and those before the rows for any command. Status 0110 on an
// N-SET-RSP of the kMpps class gives the "may no longer be updated" text, while other classes
// reach "Processing failure" near the end. If the general C-STORE-RSP rows came first, the
// kStudyContent rows for 0000 and Cxxx could never be reached.
const StatusRule kRules[] = {
    // Basic Study Content Notification
    {"C-STORE-RSP", nullptr, kStudyContent, "0000", "Success: Complete Study Content exists on system supporting SCP"},
    {"C-STORE-RSP", nullptr, kStudyContent, "0001", "Success: Partial Study Content exists on system supporting SCP"},
    {"C-STORE-RSP", nullptr, kStudyContent, "0002", "Success: None of the Study Content exists on system supporting SCP"},
    {"C-STORE-RSP", nullptr, kStudyContent, "0003",
     "Success: It is unknown whether or not study content exists on system supporting SCP"},
    {"C-STORE-RSP", nullptr, kStudyContent, "Cxxx", "Failed: Failed operation"},
    // C-STORE
    {"C-STORE-RSP", nullptr, nullptr, "A7xx", "Refused : Out of Resources"},
    {"C-STORE-RSP", nullptr, nullptr, "A9xx", "Error : Data Set does not Match SOP Class"},
    {"C-STORE-RSP", nullptr, nullptr, "Cxxx", "Error : Cannot understand"},
    {"C-STORE-RSP", nullptr, nullptr, "B000", "Warning : Coercion Data of Elements"},
    {"C-STORE-RSP", nullptr, nullptr, "B007", "Warning : Data Set does not Match SOP Class"},
    {"C-STORE-RSP", nullptr, nullptr, "B006", "Elements Discarded"},
    {"C-STORE-RSP", nullptr, nullptr, "0000", "Success"},
    // C-FIND
    {"C-FIND-RSP", nullptr, nullptr, "A700", "Refused : Out of Resources"},
    {"C-FIND-RSP", nullptr, nullptr, "A900", "Failed : Identifier does not match SOP Class"},
    {"C-FIND-RSP", nullptr, nullptr, "Cxxx", "Failed : Unable to process"},
    {"C-FIND-RSP", nullptr, nullptr, "FE00", "Cancel : Matching terminated due to Cancel request"},
    {"C-FIND-RSP", nullptr, nullptr, "0000", "Success : matching is complete - No final identifier is supplied"},
    {"C-FIND-RSP", nullptr, nullptr, "FF00",
     "Pending : Matches are continuing - Current Match is supplied and any Optional Keys were supported in the same "
     "manner as Required Keys"},
    {"C-FIND-RSP", nullptr, nullptr, "FF01",
     "Pending : Matches are continuing - Warning that one or more Optional Keys were supported for existence and/or "
     "matching for thid identifier"},
    // C-MOVE
    {"C-MOVE-RSP", nullptr, nullptr, "A701", "Refused : Out of Resources - Unable to calculate number of matches"},
    {"C-MOVE-RSP", nullptr, nullptr, "A702", "Refused : Out of Resources - Unable to perform sub-operations"},
    {"C-MOVE-RSP", nullptr, nullptr, "A801", " Refused : Move Destination unknown"},
    {"C-MOVE-RSP", nullptr, nullptr, "A900", "Failed : Identifier does not match SOP Class"},
    {"C-MOVE-RSP", nullptr, nullptr, "Cxxx", "Failed : Unable to Process"},
    {"C-MOVE-RSP", nullptr, nullptr, "FE00", "Cancel : Sub-operations terminated due to cancel indication"},
    {"C-MOVE-RSP", nullptr, nullptr, "B000", "Warning : Sub-operations Complete - One or more Failures"},
    {"C-MOVE-RSP", nullptr, nullptr, "0000", "Success : Sub-operations complete - No Failures"},
    {"C-MOVE-RSP", nullptr, nullptr, "FF00", "Pending : Sub-Operations are continuing"},
    // C-GET
    {"C-GET-RSP", nullptr, nullptr, "A701", "Refused : Out of Resources - unable to calculate number of matches"},
    {"C-GET-RSP", nullptr, nullptr, "A702", "Refused : Out of Resources - unable to perform sub-operations"},
    {"C-GET-RSP", nullptr, nullptr, "A900", "Failed : Identifer does not match SOP Class"},
    {"C-GET-RSP", nullptr, nullptr, "Cxxx", "Failed : Unable to Process"},
    {"C-GET-RSP", nullptr, nullptr, "FE00", "Cancel : Sub-operations terminated due to cancel indication"},
    {"C-GET-RSP", nullptr, nullptr, "B000", "Warning : Sub-operations Complete - One or more Failures"},
    {"C-GET-RSP", nullptr, nullptr, "0000", "Success : Sub-operations complete - No Failures  or Warnings"},
    {"C-GET-RSP", nullptr, nullptr, "FF00", "Pending : Sub-Operations are continuing"},
    // Single SOP classes
    {"N-GET-RSP", nullptr, kGetDetached, "0001", kWarnOptional},
    {"N-SET-RSP", nullptr, kMpps, "0110", "Warning : Performed Procedure Step Object may no longer be updated"},
    {"N-ACTION-RSP", nullptr, kGpsps, "0000", "Success: The requested modification of the attribute value is performed"},
    {"N-ACTION-RSP", nullptr, kGpsps, "A501",
     "Failure: Refused because General Purpose Scheduled Procedure Step Object may no longer be updated"},
    {"N-ACTION-RSP", nullptr, kGpsps, "A502", "Failure: Refused because the wrong Transaction UID is used"},
    {"N-ACTION-RSP", nullptr, kGpsps, "A503",
     "Failure: Refused because the General Purpose Scheduled Procedure Step SOP Instance is already in the \"IN "
     "PROGRESS\" state"},
    {"N-CREATE-RSP", nullptr, kGppps, "A504",
     "Failure: Refused because the related General Purpose Scheduled Procedure Step SOP Instance is not in the \"IN "
     "PROGRESS\" state"},
    {"N-CREATE-RSP", nullptr, kGppps, "A505",
     "Failure: Refused because Referenced General Purpose Scheduled Procedure Step Transaction UID does not match the "
     "Transaction UID of the N-ACTION request"},
    {"N-SET-RSP", nullptr, kGppps, "A506",
     "A506 Failure: Refused because the General Purpose Performed Procedure Step SOP Instance is not in the \"IN "
     "PROGRESS\" state "},
    {"N-GET-RSP", nullptr, kGppps, "0001", kWarnOptional},
    {"N-GET-RSP", nullptr, kResults, "0001", kWarnOptional},
    // Print management
    {"N-CREATE-RSP", "N-SET-RSP", kFilmSession, "0000", "Success: Film session successfully created"},
    {"N-CREATE-RSP", "N-SET-RSP", kFilmSession, "B600", "Success: Warning: Memory allocation not supported"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "0000",
     "Success: Film belonging to the film session are accepted for printing; if supported, the Print Job SOP Instance "
     "is created"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "B601", "Warning: Film session printing (collation) is not supported"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "B602",
     "Warning: Film Session SOP Instance hierarchy does not contain Image Box SOP Instances (empty page)"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "B604",
     "Warning: Image size is larger than image box size, the image has been demagnified."},
    {"N-ACTION-RSP", nullptr, kFilmSession, "B609",
     "Warning: Image size is larger than the Image Box size. The Image has been cropped to fit."},
    {"N-ACTION-RSP", nullptr, kFilmSession, "B60A",
     "Warning: Image size or Combined Print Image size is larger than the Image Box size. Image or Combined Print "
     "Image has been decimated to fit."},
    {"N-ACTION-RSP", nullptr, kFilmSession, "C600",
     "Failure: Film Session SOP Instance hierarchy dot contain Film Box Instances"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "C601", "Unable to create Print Job SOP Instance; print queue is full"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "C603", "Image size is larger than image box size"},
    {"N-ACTION-RSP", nullptr, kFilmSession, "C613", "Combined Print Image size is larger than the Image Box size"},
    {"N-CREATE-RSP", "N-SET-RSP", kFilmBox, "0000", "Success: Film Box successfully created"},
    {"N-CREATE-RSP", "N-SET-RSP", kFilmBox, "B605", kDensity},
    {"N-CREATE-RSP", "N-SET-RSP", kFilmBox, "C616",
     "Failure: There is an existing Film Box that has not been printed and N-ACTION at the Film Session level is not "
     "supported. A new Film Box will not be created when a previous Film Box has not been printed."},
    {"N-ACTION-RSP", nullptr, kFilmBox, "0000",
     "Success: Film accepted for printing; if supported, the Print Job SOP Instance is created"},
    {"N-ACTION-RSP", nullptr, kFilmBox, "B603",
     "Warning: Film Box SOP Instance hierarchy does not contain Image Box SOP Instances (empty page)"},
    {"N-ACTION-RSP", nullptr, kFilmBox, "B604",
     "Warning: Image size is larger than image box size, the image has been demagnified."},
    {"N-ACTION-RSP", nullptr, kFilmBox, "B609",
     "Warning: Image size is larger than the Image Box size. The Image has been cropped to fit."},
    {"N-ACTION-RSP", nullptr, kFilmBox, "B60A",
     "Warning: Image size or Combined Print Image size is larger than the Image Box size Image or Combined Print "
     "Image has been decimated to fit"},
    {"N-ACTION-RSP", nullptr, kFilmBox, "C602", "Failure: Unable to create Print Job SOP Instance; print queue is full"},
    {"N-ACTION-RSP", nullptr, kFilmBox, "C603", "Failure: Image size is larger than image box size"},
    {"N-ACTION-RSP", nullptr, kFilmBox, "C613", "Failure: Combined Print Image size is larger than the Image Box size"},
    {"N-SET-RSP", nullptr, kGrayBox, "0000", "Success: Image successfully stored in Image Box"},
    {"N-SET-RSP", nullptr, kImageBoxes, "B604",
     "Warning: Image size larger than image box size, the image  has been demagnified."},
    {"N-SET-RSP", nullptr, kGrayBox, "B605", kDensity},
    {"N-SET-RSP", nullptr, kImageBoxes, "B609",
     "Warning: Image size is larger the Image Box size. The Image has been cropped to fit."},
    {"N-SET-RSP", nullptr, kImageBoxes, "B60A",
     "Warning: Image size or Combined Print Image size is larger than the Image Box size The Image or Combined Print "
     "Image has been decimated to fit."},
    {"N-SET-RSP", nullptr, kImageBoxes, "C603", "Failure: Image size is larger than image box size."},
    {"N-SET-RSP", nullptr, kImageBoxes, "C605", "Failure: Insufficient memory in printer to store the image"},
    {"N-SET-RSP", nullptr, kImageBoxes, "C613", "Failure: Combined Print Image size is larger than the Image Box size"},
    {"N-CREATE-RSP", nullptr, kPresentationLut, "0000", "Success: Presentation LUT successfully created"},
    {"N-CREATE-RSP", nullptr, kPresentationLut, "B605", kDensity},
    {"N-CREATE-RSP", nullptr, kPullPrint, "0000", "Success: Presentation LUT successfully created"},
    {"N-CREATE-RSP", "N-ACTION-RSP", kPullPrint, "B600", "Warning: Memory allocation not supported"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "0000",
     "Success: Print request, accepted for printing; if supported Print Job SOP Instance is created"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B601", "Warning: Film session printing (collation) is not supported"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B602", "Warning: Film Session does not contain Image Boxes(empty Page)"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B603", "Warning: Film Box does not contain Image Boxes"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B604",
     "Warning: Annotation Box not supported, image printed without annotation."},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B605",
     "Warning: Image Overlay Box not supported, image printed without overlay."},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B606",
     "Warning: Presentation LUT not supported, image printed without applying any Presentation LUT."},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B608",
     "Warning: Presentation LUT not supported at Image Box level, image printed with Film Box Presentation LUT"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B609",
     "Warning: Image size is larger than the Image Box size. The Image has been cropped to fit."},
    {"N-ACTION-RSP", nullptr, kPullPrint, "B60A",
     "Warning: Image size or Combined Print Image size is larger than the Image Box size. Image or Combined Print "
     "Image has been decimated to fit."},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C600",
     "Failure: Stored Print Storage SOP Instance does not contain Film Boxes"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C601", "Failure: Unable to create Print Job SOP Instance; print queue is full"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C602", "Failure: Print queue is full"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C603",
     "Failure: Image Size is larger than image box size (by using the specified magnification value)"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C605", "Failure: Insufficient Memory to store image"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C607",
     "Failure: Stored Print Storage SOP Instance not available from Retrieve AE"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C608", "Failure: Image SOP Instance not available from Retrieve AE"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C609", "Failure: Failure in retrieving Stored Print Storage SOP Instance"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C60A", "Failure: Failure in retrieving Image SOP Instance"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C60B", "Failure: Unknown Retrieve AE title"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C60C",
     "Failure: Print request rejected because printer cannot handle color images"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C60D",
     "Failure: Stored Print Storage SOP Instance does not contain Image Boxes (empty page)"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C60E", "Failure: Annotation Box not supported"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C60F", "Failure: Image Overlay Box not supported"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C610", "Failure: Presentation LUT not supported"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C613", "Failure: Combined Print Image size is larger than the Image Box size"},
    {"N-ACTION-RSP", nullptr, kPullPrint, "C614", "Failure: Presentation LUT not supported at Image Box level"},
    {"N-CREATE-RSP", nullptr, kOverlayBox, "C616",
     "Failure: Combined Print Image requires cropping to fit Image Box. This is not supported in this SOP Class."},
    {"N-ACTION-RSP", nullptr, kPrintQueue, "0000", "Success: Operation successfully completed"},
    {"N-ACTION-RSP", nullptr, kPrintQueue, "C651",
     "Failure: Print queue is halted (no new jobs are being accepted, N-ACTIONs may or may not be processed by the "
     "SCP)"},
    {"N-ACTION-RSP", nullptr, kPrintQueue, "C652", "Failure: Mismatch of owner IDs"},
    {"N-ACTION-RSP", nullptr, kPrintQueue, "C653", "Failure: Action failed because the job was in process"},
    // Any command
    {nullptr, nullptr, nullptr, "0000", "Success"},
    {nullptr, nullptr, nullptr, "0105", "No such attribute"},
    {nullptr, nullptr, nullptr, "0106", "Invalid attribute value"},
    {nullptr, nullptr, nullptr, "0107", "Attribute list error"},
    {nullptr, nullptr, nullptr, "0110", "Processing failure"},
    {nullptr, nullptr, nullptr, "0111", "Duplicate SOP instance"},
    {nullptr, nullptr, nullptr, "0112", "No Such object instance"},
    {nullptr, nullptr, nullptr, "0113", "No such event type"},
    {nullptr, nullptr, nullptr, "0114", "No such argument"},
    {nullptr, nullptr, nullptr, "0115", "Invalid argument value"},
    {nullptr, nullptr, nullptr, "0116", "Attribute Value Out of Range"},
    {nullptr, nullptr, nullptr, "0117", "Invalid object instance"},
    {nullptr, nullptr, nullptr, "0118", "No Such SOP class"},
    {nullptr, nullptr, nullptr, "0119", "Class-instance conflict"},
    {nullptr, nullptr, nullptr, "0120", "Missing attribute"},
    {nullptr, nullptr, nullptr, "0121", "Missing attribute value"},
    {nullptr, nullptr, nullptr, "0122", "Refused: SOP class not supported"},
    {nullptr, nullptr, nullptr, "0123", "No such action type"},
    {nullptr, nullptr, nullptr, "0210", "Duplicate invocation"},
    {nullptr, nullptr, nullptr, "0211", "Unrecognized operation"},
    {nullptr, nullptr, nullptr, "0212", "Mistyped argument"},
    {nullptr, nullptr, nullptr, "0213", "Resource limitation"},
    {nullptr, nullptr, nullptr, "FE00", "Cancel"},
};

// The SOP class of the message: its Affected or Requested SOP Class UID when the UID table
// knows it, else the abstract syntax of its presentation context.
std::string MessageSopClass(const PresentationState& presentation, const DimseMessage* message) {
    // The empty result equals no UID in the rule lists, so without a message only the rows that
    // have no SOP class condition can apply.
    if (message == nullptr) return {};
    const std::string uid = GetSopClassUidText(*message);
    int32_t index = 0;
    // A zero result means the UID was found. The text is then taken from the table rather than
    // from the message, and a UID the table does not know is not returned but leads on to the
    // presentation context.
    if (!uid.empty() && DcmUidToIndex(index, uid.c_str()) == 0) {
        const char* text = DcmUidTextOf(index);
        if (text != nullptr) return text;
    }
    // An index of zero or below counts as not set. The message's own index is tried before the map
    // of contexts.
    if (message->abstractSyntaxIndex > 0) {
        const char* text = DcmUidTextOf(message->abstractSyntaxIndex);
        if (text != nullptr) return text;
    }
    // Last resort: the text kept for the message's context id. An id that is not in the map gives
    // an empty string.
    const auto& contexts = presentation.presentationContexts;
    const auto found = contexts.find(message->contextId);
    if (found != contexts.end()) return std::string(TextToZero(found->second));
    return {};
}

}  // namespace

// Falls back to stderr when the event log call returns 0, so that a failed export still leaves a
// trace. The other functions here report file errors through this one and then signal failure by
// an empty name or -1.
void LogElementExportFailure(const std::string& message) {
    if (DCM_LOG_EVENT(EventLogError, message) == 0) std::fprintf(stderr, "%s\n", message.c_str());
}

// Reserves a numbered name by leaving an empty file in the folder, for the caller to fill. Returns
// the name without the folder, or an empty string if no file could be created.
std::string CreateSideFile(const std::string& folder, std::string_view prefix) {
    std::string name;
    const int fd = OpenSideFile(folder, prefix, name, true);
    if (fd < 0) return {};
    // A failed close is logged but the name is still returned, because the file exists and its
    // name is taken by then.
    if (::close(fd) != 0) {
        LogElementExportFailure(FormatText("Cannot close the value file %s: %s", name.c_str(), std::strerror(errno)));
    }
    return name;
}

// Returns the final name without the folder, or an empty string after logging the reason. The
// bytes are only read during the call, and the caller keeps ownership of them.
std::string WriteSideFile(const std::string& folder, std::string_view prefix, const uint8_t* bytes, size_t size) {
    // The bytes go to a hidden file first, which takes a free name only once complete, so no
    // partial value file ever stands under a name a script could give.
    const std::filesystem::path dir(folder.empty() ? std::string(".") : folder);
    // For "bin" the temporary name looks like ".bin1A2B3C4D.tmp". It lies in the same folder as
    // the final file because neither a rename nor a hard link can cross file systems.
    const std::string hiddenPrefix = "." + std::string(prefix);
    std::string hidden;
    const int fd = OpenSideFile(folder, hiddenPrefix, hidden, false);
    if (fd < 0) return {};
    const std::string temp = (dir / hidden).string();
    int error = 0;
    size_t done = 0;
    // One write may take fewer bytes than asked, so the loop goes on from the count already done.
    // An interrupted call is repeated, and any other error ends the loop with errno saved before
    // later calls can change it.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The descriptor is closed whether or not the writing succeeded. Some file systems report a
    // write error only at close, so that counts as a failure too, but it does not replace an
    // earlier error.
    if (::close(fd) != 0 && error == 0) error = errno;
    std::string name;
    if (error == 0) {
        // Starting with EEXIST lets the loop run its first round. From then on it repeats only
        // while the chosen name proves to be taken, and success or any other error ends it.
        error = EEXIST;
        for (int attempt = 0; attempt < 100000 && error == EEXIST; ++attempt) {
            name = NumberedSideName(dir, prefix);
            // A plain rename would silently replace an existing value file. RENAME_NOREPLACE fails
            // with EEXIST instead, and the next round draws the next number.
            error = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, (dir / name).c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                                            : errno;
            // A file system without the exclusive rename: a second link is exclusive too.
            if (error == EINVAL || error == ENOSYS) {
                // A hard link also fails with EEXIST when the name is taken, so the loop treats
                // both methods alike. After a successful link the file has two names, and removing
                // the hidden one completes the move.
                error = ::link(temp.c_str(), (dir / name).c_str()) == 0 ? 0 : errno;
                if (error == 0) ::unlink(temp.c_str());
            }
        }
    }
    // Reached after a failed write or close, a failed rename, or when all the attempts met taken
    // names. The hidden file is removed so that no partial data stays behind; the message uses the
    // saved error, which the unlink cannot change.
    if (error != 0) {
        ::unlink(temp.c_str());
        LogElementExportFailure(FormatText("Cannot write the value file %s: %s", temp.c_str(), std::strerror(error)));
        return {};
    }
    return name;
}

// The three outputs are cleared before any return, so old contents never survive. Entries of
// values and lengths belong together by index. The choice rests on valueClass_, which is not
// refreshed here, so callers must have brought it up to date, as GetValueText does.
void CElementPresenter::FormatValues(std::string& joined, std::vector<std::string>& values,
                                     std::vector<int32_t>& lengths, int32_t form, const std::string& folder) {
    joined.clear();
    values.clear();
    lengths.clear();
    // The formatters called below use element_ and its value without checks of their own. They
    // depend on this test and the next one: an element without children, a value pointer that is
    // not null, and a real length above zero.
    if (element_ == nullptr || element_->hasChildren != 0) return;
    if (element_->value == nullptr || element_->valueLength == 0 || element_->valueLength == kDcmUndefinedLength) {
        // A script needs something to stand for an empty value, hence the pair of quotes. In the
        // other forms the text stays empty, and in every form values stays empty.
        if (form == ValueFormDvt) joined = "\"\"";
        return;
    }
    switch (valueClass_) {
    case ValueClassUS:
    case ValueClassSS:
    case ValueClassSL:
    case ValueClassUL:
    case ValueClassAT:
    case ValueClassFL:
    case ValueClassFD:
    case ValueClassOT: FormatNumbers(joined, values, lengths, form); break;
    case ValueClassShortText:
    case ValueClassName:
    case ValueClassLongText: FormatStrings(joined, values, lengths, form); break;
    // A sequence has no value text of its own, so all three outputs stay empty.
    case ValueClassSequence: break;
    default: FormatBytes(joined, values, lengths, form, folder); break;
    }
}

// Cuts the value into pieces of ValueSize bytes. Five bytes of US give the lengths 2, 2 and 1; the
// odd last piece is an entry too, so it counts in the number of values that GetValueText shows.
void CElementPresenter::FormatNumbers(std::string& joined, std::vector<std::string>& values,
                                      std::vector<int32_t>& lengths, int32_t form) const {
    const uint32_t size = ValueSize(valueClass_);
    const uint32_t total = element_->valueLength;
    for (uint32_t at = 0; at < total; at += size) {
        const uint32_t left = total - at;
        std::string piece;
        int32_t length = static_cast<int32_t>(size);
        if (left < size) {
            // Too few bytes remain for a full number, so NumberText must not be called. The tree
            // shows a notice, while the other forms keep an empty piece; the recorded length is
            // the number of bytes really left.
            if (form == ValueFormTree) piece = "no enough length";
            length = static_cast<int32_t>(left);
        } else {
            piece = NumberText(valueClass_, element_->value + at, form);
        }
        if (!values.empty()) {
            // DVT lists use ", " and leave it out before an empty last piece, so US bytes 01 00 02
            // 00 03 read "1, 2" with no dangling comma. OT words are joined by "|" in every form,
            // and the bar is written even before an empty piece.
            if (form == ValueFormDvt && valueClass_ != ValueClassOT) {
                if (!piece.empty()) joined += ", ";
            } else {
                joined += "|";
            }
        }
        joined += piece;
        // The piece is moved from here, so it must already have been added to joined.
        values.push_back(std::move(piece));
        lengths.push_back(length);
    }
}

// Handles text in two ways: long text is one value, in which a backslash is ordinary content,
// while short text and names are split at backslashes. Text after a zero byte is left out in both
// cases.
void CElementPresenter::FormatStrings(std::string& joined, std::vector<std::string>& values,
                                      std::vector<int32_t>& lengths, int32_t form) const {
    const std::string text = TextUpToZero(*element_);
    if (valueClass_ == ValueClassLongText) {
        // The script form of long text fills joined alone; values and lengths stay empty, unlike
        // in the other two forms.
        if (form == ValueFormDvt) {
            joined = "\"" + DcmEscapeValueText(text, element_->group, element_->element) + "\"";
            return;
        }
        joined = text;
        if (!text.empty()) {
            values.push_back(text);
            // The length is a count of characters in the element's character set, which can be
            // smaller than the number of bytes. The numeric and byte formatters record bytes
            // instead.
            lengths.push_back(DcmCountCharacters(text, charset_));
        }
        return;
    }
    int32_t start = 0;
    const int32_t size = static_cast<int32_t>(text.size());
    // An empty piece between two backslashes is kept, but one after a final backslash is not. For
    // "A\B\" the loop stores "A" and "B", then stands at start 4 with size 4, finds no further
    // backslash and stops without a third value.
    while (start <= size) {
        int32_t count = 0;
        // The character set goes along because in some multi-byte sets the second byte of a
        // character can equal a backslash, and cutting there would split the character. The count
        // filled in by this call is stored as the length of the piece.
        const int32_t at = DcmFindInValue(text, '\\', start, charset_, count);
        if (at < 0) {
            if (start < size) {
                values.push_back(text.substr(static_cast<size_t>(start)));
                lengths.push_back(count);
            }
            break;
        }
        // Takes the bytes before the backslash only, and the next search starts just behind it.
        values.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        lengths.push_back(count);
        start = at + 1;
    }
    // Outside DVT the joined text is the original with its backslashes, including a final one that
    // produced no value. The split is still needed for values and lengths.
    if (form != ValueFormDvt) {
        joined = text;
        return;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) joined += ", ";
        // Names are escaped like long text, while other short text goes between the quotes
        // unchanged. The value "A\B" comes out as "A", "B" with each part in its own quotes.
        const std::string shown = valueClass_ == ValueClassName
                                      ? DcmEscapeValueText(values[i], element_->group, element_->element)
                                      : values[i];
        joined += "\"" + shown + "\"";
    }
}

// In DVT form the bytes become a quoted string or a side file, and values and lengths stay empty.
// The other forms give a hex preview as a single value and never touch the folder.
void CElementPresenter::FormatBytes(std::string& joined, std::vector<std::string>& values,
                                    std::vector<int32_t>& lengths, int32_t form, const std::string& folder) const {
    const uint8_t* bytes = element_->value;
    const uint32_t total = element_->valueLength;
    if (form == ValueFormDvt) {
        // Only UN values are tried as inline text, and only up to 128 bytes. A zero byte marks the
        // value as binary and sends it to a file, as does any greater length.
        if (vrCode_ == DcmVRCode('U', 'N') && total <= 128 && std::memchr(bytes, 0, total) == nullptr) {
            const std::string_view text(reinterpret_cast<const char*>(bytes), total);
            joined = "\"" + DcmEscapeValueText(text, element_->group, element_->element) + "\"";
            return;
        }
        // If the file cannot be written, joined stays empty as FormatValues left it, and
        // WriteSideFile has already logged the reason.
        const std::string name = WriteSideFile(folder, "bin", bytes, total);
        if (!name.empty()) joined = "\"" + name + "\"";
        return;
    }
    // The preview is capped so that large binary values stay short on screen: 40 bytes in the
    // tree, 16 otherwise. The bytes 01 AB read "01AB" in the tree and "1 ab" in the other form.
    const uint32_t limit = form == ValueFormTree ? 40 : 16;
    const uint32_t shown = total < limit ? total : limit;
    std::string text;
    for (uint32_t i = 0; i < shown; ++i) {  // "%02X" each, or "%x " each
        if (form == ValueFormTree) {
            number_texts::AppendHex(text, bytes[i], 2);
        } else {
            number_texts::AppendHex(text, bytes[i], 1, false);
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The dots show that bytes were left out. The non-tree form brings its own space because the
    // one after the last byte has just been trimmed.
    if (shown < total) text += form == ValueFormTree ? "..." : " ...";
    joined = text;
    if (!text.empty()) {
        values.push_back(text);
        // Records the full length, not the part shown: a 100-byte value previewed by 40 bytes
        // still has length 100.
        lengths.push_back(static_cast<int32_t>(total));
    }
}

// Fills the tree text and also sets valueCountText_. The order matters: vrCode_ is obtained first
// if it is still 0, then the value class is updated, and only then can FormatValues choose a
// formatter. The folder "." is never written to, since side files arise only in DVT form.
void CElementPresenter::GetValueText(std::string& content, std::vector<std::string>& values,
                                     std::vector<int32_t>& lengths) {
    if (vrCode_ == 0) GetVRText();
    UpdateValueClass();
    FormatValues(content, values, lengths, ValueFormTree, ".");
    // FormatValues has already cleared the outputs for a null element. valueCountText_ keeps its
    // former text in that case.
    if (element_ == nullptr) return;
    // An element with children counts as one value although values is empty. With three values and
    // a vm_ of "1-n" the text becomes "3(1-n)"; without vm_ it is just "3".
    valueCountText_ = number_texts::SignedText(element_->hasChildren != 0 ? 1 : static_cast<int32_t>(values.size()));
    if (!vm_.empty()) valueCountText_ += "(" + vm_ + ")";

    const DcmElemNode& node = *element_;
    // In command group 0000 these are the command field, the priority and the data set type, whose
    // codes are shown with their meaning.
    const bool commandElement = node.group == 0x0000 &&
                                (node.element == 0x0100 || node.element == 0x0700 || node.element == 0x0800);
    if (commandElement) {
        // A command element that does not hold exactly one 16-bit number keeps the text
        // FormatValues made. When it does, only content is replaced below; values and lengths keep
        // the plain numeric form.
        if (node.hasChildren != 0 || node.value == nullptr || node.valueLength != 2) return;
        const uint32_t v = ReadLE16(node.value);
        if (node.element == 0x0100) {
            // The name comes from the presentation state and is not derived from v, so commandName
            // must belong to the message this element is part of.
            content = FormatText("%04XH (%s)", v, presentation_.commandName.c_str());
        } else if (node.element == 0x0700) {
            // The codes are not in order of urgency: 0 is medium, 1 is high and 2 is low, so 0
            // reads "0000H (MEDIUM)".
            const char* priority = v == 0 ? "MEDIUM" : v == 1 ? "HIGH" : v == 2 ? "LOW" : "Unknown";
            content = FormatText("%04XH (%s)", v, priority);
        } else {
            // Only 0x0101 says that no data set follows; every other number means there is one.
            content = FormatText("%04XH (%s)", v, v == 0x0101 ? "No Data Set is Present" : "Data Set is Present");
        }
        return;
    }
    // Must come after FormatValues, which clears content before filling it.
    if (vrCode_ == DcmVRCode('U', 'I')) AppendUidName(Dictionary(), content, 0);
}

// Does not check the tag, so the caller must use it only on a status element. A missing value
// gives a fixed sentence, while a status without a matching rule gives an empty string.
std::string CElementPresenter::GetStatusMeaning() const {
    if (element_ == nullptr || element_->hasChildren != 0 || element_->value == nullptr || element_->valueLength == 0 ||
        element_->valueLength == kDcmUndefinedLength) {
        return "There is no status value";
    }
    // A one-byte value still gives its low byte.
    const uint16_t status = element_->valueLength >= 2 ? ReadLE16(element_->value) : element_->value[0];
    const PresentationState& state = presentation_;
    const std::string& command = state.commandName;
    std::string sopClass;
    bool sopClassKnown = false;
    for (const StatusRule& rule : kRules) {
        // A row is skipped when it names a command and neither of its two names equals that of the
        // message. Rows with a null command pass for every message.
        if (rule.command != nullptr && command != rule.command && (rule.command2 == nullptr || command != rule.command2)) {
            continue;
        }
        if (rule.sopClasses != nullptr) {
            // The SOP class is looked up at the first row that needs it and then kept for the rest
            // of the walk. The flag is separate from the string because an empty result is valid
            // and must not cause a new lookup.
            if (!sopClassKnown) {
                sopClass = MessageSopClass(state, state.currentMessage);
                sopClassKnown = true;
            }
            bool found = false;
            for (const char* const* uid = rule.sopClasses; *uid != nullptr; ++uid) found = found || sopClass == *uid;
            if (!found) continue;
        }
        // For a C-STORE-RSP outside kStudyContent with status 0xA712, the study rows are passed
        // over by class and the "A7xx" row returns "Refused : Out of Resources". A row whose
        // status differs just lets the search go on.
        if (StatusMatches(rule.status, status)) return rule.text;
    }
    // No row fits, as for status 0xB000 on a C-FIND-RSP: the rows with that code name other
    // commands.
    return {};
}
