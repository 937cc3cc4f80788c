// A DICOMDIR: element pass in DICOMDIR mode (File IDs follow the renamed files) with its record
// offsets recomputed for the file as written; records of files the run did not write are
// removed.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

#include "core/DcmErrorText.h"
#include "core/DcmFile.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/DicomDirOffsets.h"
#include "deidentify/engine/passes/DicomDirRecords.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/run/FolderChecks.h"
#include "deidentify/engine/run/PathText.h"
#include "deidentify/engine/passes/SequenceValue.h"
#include "deidentify/engine/run/LogText.h"

namespace fs = std::filesystem;

namespace {

// The number counts records as they stood before any was removed, starting at 1.
std::string RecordName(const RemovedDirRecord& record) {
    return record.type.empty() ? FormatText("DICOMDIR record %u", record.number)
                               : FormatText("DICOMDIR record %u (%s)", record.number, record.type.c_str());
}

}  // namespace

// Expects the links as record numbers, because RemoveDirRecords reads them so. The tree is already
// relinked when the log lines are written.
void CAnonymizer::RemoveUnwrittenRecords(DcmElemNode* tree) {
    // A record whose file was not written (it failed, or is not part of the run) would point at
    // nothing in the destination.
    auto unwritten = [&](const DcmElemNode& record) {
        const std::string id = DirRecordText(record, 0x0004, 0x1500);
        // A record without a File ID, such as one for a patient, is not dropped by this test;
        // RemoveDirRecords may still take it out when no record below it is left.
        if (id.empty()) return false;
        const std::optional<FileNamePair> pair = FileIdPair(FromFileId(id));
        return !pair.has_value() || !pair->written;
    };
    for (const RemovedDirRecord& record : RemoveDirRecords(tree, unwritten)) {
        std::string line = RecordName(record) + " is removed: ";
        switch (record.why) {
            case RemovedDirRecord::Why::FileMissing:
                line += FormatText("its file %s was not written.\r\n", LogSafe(record.fileId).c_str());
                break;
            case RemovedDirRecord::Why::RecordAbove:
                line += "the record above it was removed.\r\n";
                break;
            case RemovedDirRecord::Why::NothingBelow:
                line += "no record below it is left.\r\n";
                break;
        }
        WriteLog(line, runLogPath_, 0, 0);
    }
}

// Walks the tree depth first and only logs and counts; the value stays as it is. The path grows at
// a sequence, not at its items, so an element inside an item is shown as the sequence tag, a '>'
// and its own tag.
void CAnonymizer::WarnOfFileIdIdentities(DcmElemNode* head, const std::string& path, const std::string& file, int depth) {
    if (depth > 1024 || identities_.Empty()) return;
    for (DcmElemNode* node = head; node != nullptr; node = node->next) {
        const std::string tag = TagHex(node->group, node->element);
        if (node->hasChildren != 0) {
            const bool item = node->group == kDcmItemGroup;
            WarnOfFileIdIdentities(node->children, item ? path : path + tag + ">", file, depth + 1);
            continue;
        }
        if (node->group != 0x0004 || node->element != 0x1500 || !HasValue(*node)) continue;
        // Each folder and file name of the ID (a folder named by the Patient ID, say).
        const std::string id = ValueText(*node);
        bool holds = identities_.Holds(id);
        // Without a further backslash, find gives npos and min turns it into the end of the text.
        // For "A\B" the parts run from 0 to 1 and from 2 to 3, then start is 4 and the loop ends.
        // The cleaned text is not used, just whether there is one.
        for (size_t start = 0; !holds && start <= id.size();) {
            const size_t end = std::min(id.find('\\', start), id.size());
            holds = identities_.Clean(id.substr(start, end - start)).has_value();
            start = end + 1;
        }
        if (!holds) continue;
        ++identityWarnings_;
        WriteLog(FormatText("Warning: DICOM File %s, element %s%s still holds a recorded original value in a file ID: the "
                            "files it names are not written by this run, so it is not renamed.\r\n",
                            LogSafe(file).c_str(), path.c_str(), tag.c_str()),
                 runLogPath_, 0, 1);
    }
}

// Returns 1 only after the file has been written; the other ways out return 0 before the count and
// state at the end are set. The order of steps is fixed: read, check the links, turn them into
// record numbers, change the tree, finish the meta group, turn the numbers back into positions,
// write.
int32_t CAnonymizer::AnonymizeDicomDir(CollectedFile& file, const std::string& sourceFolder,
                                       const std::string& destFolder) {
    if (destFolder.empty()) return 0;
    std::string folderProblem;
    // The write goes to this folder, while output, built from destFolder, is used for the log, the
    // same-file test and the text pass.
    const std::string writeFolder = WriteFolder(destFolder, folderProblem);
    const std::string output = JoinPath(destFolder, file.newName);
    const std::string input = JoinPath(sourceFolder, file.name);
    WriteLog(FormatText("Anonymize DICOMDIR File: %s\r\n To:%s\r\n", LogSafe(input).c_str(), LogSafe(output).c_str()), runLogPath_, 0, 0);
    if (writeFolder.empty()) {
        WriteLog(folderProblem + "\r\nFailed to anonymize DICOM File.\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    std::error_code ec;
    // Existence is tested first because equivalent needs files that exist. A destination that is
    // the source itself is refused, as writing would overwrite the original.
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
        WriteLog("Failed to anonymize DICOM File.\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    DcmElemNodeList tree;
    DcmFileHeader header;
    // Frees the header on each return and on an exception, so the exits below need no cleanup of
    // their own.
    struct Free {
        DcmFileHeader& h;
        ~Free() { DcmFreeFileHeader(&h); }
    } freeHeader{header};
    try {
        DcmDiagText diagnostics(1024);
        int status = DcmReadFile(input.c_str(), &tree.head(), &header, &diagnostics, nullptr);
        // A DICOMDIR read only in part is not written (see AnonymizeFile).
        if (status == 0 && (tree.head() == nullptr || !diagnostics.empty() || HasReadDefects(tree.head(), 0) ||
                            HasStrayDelimiters(tree.head()) || !WholenessFault(tree.head()).empty())) {
            // This status sends a partial read through the same failure path as a read error, so
            // its diagnostics are logged and nothing is written.
            status = 2;
        }
        if (status != 0) {
            const char* text = nullptr;
            DcmGetErrorText(status, &text);
            WriteLog(FormatText("Failed to anonymize DICOM File - read. - %s\r\n\r\n", text != nullptr ? text : ""),
                     runLogPath_, 0, 0);
            if (!diagnostics.empty()) WriteLog(diagnostics.str(), runLogPath_, 0, 0);
            RecordFailedFileIdentities(tree.head());
            return 0;
        }
        // Records coded under another VR are read as items before their offsets are looked up.
        DcmDirReadHiddenRecords(tree.head(), header.dataSetEncoding == DcmExplicitVRBigEndian);
        if (const std::string fault = DcmDirOffsetsFault(tree.head(), header); !fault.empty()) {
            WriteLog("Failed to anonymize DICOM File - read. - " + fault + "\r\n\r\n", runLogPath_, 0, 0);
            RecordFailedFileIdentities(tree.head());
            return 0;
        }
        // Has to come before the sort and the removals: these can move the records, after which
        // the old byte positions would no longer identify them.
        DcmDirOffsetsToRecordNumbers(tree.head(), header);
        SortByTag(tree.head());
        dirSourceFolder_ = sourceFolder;
        dirDestFolder_ = destFolder;
        // Runs before the element pass, while the File IDs still read as in the source.
        RemoveUnwrittenRecords(tree.head());
        charset_.clear();
        UseLearnedUids(input);
        const int32_t passed = AnonymizeElements(tree.head(), "", 1);
        learnedUids_->Erase(input);
        if (passed != 0) {
            patientKey_ = PatientOf(tree.head());
            if (patientKey_.empty()) patientKey_ = PatientShiftKey("", "", "");
            ReplaceSameDates(tree.head(), "", 0, true);
        }
        // Emptied whether or not the element pass succeeded, so nothing gathered for this tree
        // reaches the next file.
        replacedDates_.clear();
        ruleDateNodes_.clear();
        if (passed != 0) CleanTextValues(tree.head(), "", output, 0);
        // Cleared before passed is looked at, so the failure return below leaves no folder set
        // either.
        dirSourceFolder_.clear();
        dirDestFolder_.clear();
        if (passed == 0) {
            WriteLog("Failed to anonymize DICOM File - element. - " + PassFailure() + "\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        // The meta group lies ahead of the records, so its length has to be settled before the
        // positions are computed.
        if (std::string failure; FinishFileMeta(tree.head(), header, failure) == 0) {
            WriteLog("Failed to anonymize DICOM File - meta. - " + failure + "\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        DcmDirRecordNumbersToOffsets(tree.head(), header);
        int osError = 0;
        const int written = DcmWriteFile(JoinPath(writeFolder, file.newName).c_str(), tree.head(), &header, &osError);
        if (written != 0) {
            const char* text = nullptr;
            DcmGetErrorText(written, &text);
            // An operating system error takes precedence over the library's text, and the general
            // failure line follows in either case.
            if (osError != 0) {
                WriteLog(FormatText("Cannot write file %s: %s.\r\n", LogSafe(output).c_str(), std::strerror(osError)), runLogPath_, 0, 0);
            } else if (text != nullptr) {
                WriteLog(text, runLogPath_, 0, 0);
            }
            WriteLog("Failed to anonymize DICOM File.\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
    } catch (const std::exception&) {
        // An exception can skip the clearing above, so it is repeated here.
        dirSourceFolder_.clear();
        dirDestFolder_.clear();
        WriteLog("Failed to anonymize DICOM File. - Unexcepted error.\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    WriteLog("DICOMDIR File anonymization succeeded.\r\n\r\n", runLogPath_, 0, 0);
    ++succeeded_;
    file.state = 2;
    return 1;
}
