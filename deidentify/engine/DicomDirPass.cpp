// A DICOMDIR: element pass in DICOMDIR mode (File IDs follow the renamed files) with its record
// offsets recomputed for the file as written; records of files the run did not write are
// removed.
#include <exception>
#include <filesystem>

#include "core/DcmErrorText.h"
#include "core/DcmFile.h"
#include "core/TextFormat.h"
#include "deidentify/engine/CAnonymizer.h"
#include "deidentify/engine/DicomDirOffsets.h"
#include "deidentify/engine/DicomDirRecords.h"
#include "deidentify/engine/ElementValue.h"
#include "deidentify/engine/FolderChecks.h"
#include "deidentify/engine/PathText.h"
#include "deidentify/engine/SequenceValue.h"
#include "deidentify/engine/LogText.h"

namespace fs = std::filesystem;

namespace {

// Number 3 with type IMAGE gives "DICOMDIR record 3 (IMAGE)"; without a type the brackets are
// dropped.
std::string RecordName(const RemovedDirRecord& record) {
    return record.type.empty() ? FormatText("DICOMDIR record %u", record.number)
                               : FormatText("DICOMDIR record %u (%s)", record.number, record.type.c_str());
}

}  // namespace

// Judges records by the written flag of their file's pair, so the files a DICOMDIR names must have
// been processed before it. RemoveDirRecords also reports the records that went because of
// another's removal, and each gets its own log line.
void CAnonymizer::RemoveUnwrittenRecords(DcmElemNode* tree) {
    // A record whose file was not written (it failed, or is not part of the run) would point at
    // nothing in the destination.
    auto unwritten = [&](const DcmElemNode& record) {
        const std::string id = DirRecordText(record, 0x0004, 0x1500);
        // A record that names no file is not judged here; it goes only with the record above it or
        // when nothing is left below it.
        if (id.empty()) return false;
        const FileNamePair* pair = FileIdPair(FromFileId(id));
        return pair == nullptr || !pair->written;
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

int32_t CAnonymizer::AnonymizeDicomDir(CollectedFile& file, const std::string& sourceFolder,
                                       const std::string& destFolder) {
    if (destFolder.empty()) return 0;
    EnsureFolder(destFolder, 0);
    const std::string output = JoinPath(destFolder, file.newName);
    const std::string input = JoinPath(sourceFolder, file.name);
    WriteLog(FormatText("Anonymize DICOMDIR File: %s\r\n To:%s\r\n", LogSafe(input).c_str(), LogSafe(output).c_str()), runLogPath_, 0, 0);
    std::error_code ec;
    // Compares the files themselves rather than their paths, so a source reached by another path
    // or a link is not overwritten. The output must exist for that comparison, hence the first
    // test.
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
        WriteLog("Failed to anonymize DICOM File.\r\n\r\n", runLogPath_, 0, 0);
        return 0;
    }
    DcmElemNodeList tree;
    DcmFileHeader header;
    // Frees the header on every return and when an exception is thrown, so no exit below needs to
    // do it.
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
            // A non-zero status sends a file that was read with defects down the same failure
            // branch as one that could not be read.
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
        // Must run while the values are still the offsets as read, since the next step replaces
        // them.
        if (const std::string fault = DcmDirOffsetsFault(tree.head(), header); !fault.empty()) {
            WriteLog("Failed to anonymize DICOM File - read. - " + fault + "\r\n\r\n", runLogPath_, 0, 0);
            RecordFailedFileIdentities(tree.head());
            return 0;
        }
        // Removing records and replacing values shifts the bytes behind them, so from here to the
        // end of the changes a link names its record by number.
        DcmDirOffsetsToRecordNumbers(tree.head(), header);
        SortByTag(tree.head());
        // Members that hold only for this DICOMDIR. They are emptied after the pass and again in
        // the catch block, so the next file does not meet them.
        dirSourceFolder_ = sourceFolder;
        dirDestFolder_ = destFolder;
        RemoveUnwrittenRecords(tree.head());
        // Keeps a character set left from an earlier file from being applied to this one.
        charset_.clear();
        UseLearnedUids(input);
        const int32_t passed = AnonymizeElements(tree.head(), "", 1);
        // Let go before the erase, so that it can't be left pointing at the entry being destroyed.
        uidsInHand_ = nullptr;
        learnedUids_.erase(input);
        if (passed != 0) CleanTextValues(tree.head(), "", output, 0);
        dirSourceFolder_.clear();
        dirDestFolder_.clear();
        // Tested only now, so that the state set up for the pass is cleared whether it succeeded
        // or not.
        if (passed == 0) {
            WriteLog("Failed to anonymize DICOM File - element. - " + PassFailure() + "\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        if (std::string failure; FinishFileMeta(tree.head(), header, failure) == 0) {
            WriteLog("Failed to anonymize DICOM File - meta. - " + failure + "\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
        // Comes after the file meta is finished because record offsets count from the start of the
        // file: if the meta group grows by 20 bytes, each record lies 20 bytes further on. Nothing
        // may change a length between this and the write.
        DcmDirRecordNumbersToOffsets(tree.head(), header);
        const int written = DcmWriteFile(output.c_str(), tree.head(), &header);
        if (written != 0) {
            const char* text = nullptr;
            DcmGetErrorText(written, &text);
            if (text != nullptr) WriteLog(text, runLogPath_, 0, 0);
            WriteLog("Failed to anonymize DICOM File.\r\n\r\n", runLogPath_, 0, 0);
            return 0;
        }
    } catch (const std::exception&) {
        // An exception can leave the pass halfway, past the clearing above, so it is done here as
        // well.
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
