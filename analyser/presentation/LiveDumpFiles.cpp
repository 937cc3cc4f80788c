/*
 * Chooses which dump file to resume, then moves round the ring as files fill up. Open must succeed
 * before Write; it stores the folder and limits that later moves reuse. Both reach a file through
 * OpenIndex, which records the index the next move counts from.
 */
#include "analyser/presentation/LiveDumpFiles.h"

#include <filesystem>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/AssociationReport.h"
#include "core/TextFormat.h"

namespace presentation {

namespace fs = std::filesystem;

std::string DumpFilePath(const std::string& folder, int32_t index) {
    // Two digits are a minimum: index 7 gives "log07.txt", index 100 gives "log100.txt".
    return (fs::path(folder) / FormatText("log%02d.txt", index)).string();
}

LiveDumpFiles::LiveDumpFiles(PresentationState presentation) : presentation_(std::move(presentation)) {}

bool LiveDumpFiles::OpenIndex(int32_t index, bool empty) {
    const std::string path = DumpFilePath(folder_, index);
    if (empty) {
        // Emptied in place (an empty file, then appended to), so the file is there while it grows.
        CStdioFile truncate;
        if (!truncate.Open(path, CStdioFile::ModeCreate) || !truncate.Close()) return false;
    }
    if (!file_.Open(path, CStdioFile::ModeAppend)) return false;
    // Set only after the file has opened, so a failed attempt leaves the former index in place.
    index_ = index;
    return true;
}

bool LiveDumpFiles::Open(const std::string& folder, int32_t maxFiles, int64_t maxBytes, const capture::LiveStatusLine& status) {
    if (file_.IsOpen()) Close();
    folder_ = folder;
    // At least one file is needed because Next takes the remainder by maxFiles_, and zero would
    // divide by zero.
    maxFiles_ = maxFiles < 1 ? 1 : maxFiles;
    maxBytes_ = maxBytes;
    // The newest existing file, scanning up to the first index that is missing.
    int32_t index = 0;
    int64_t size = 0;
    fs::file_time_type newest{};
    for (int32_t i = 1; i <= maxFiles_; ++i) {
        const std::string path = DumpFilePath(folder_, i);
        std::error_code ec;
        if (!fs::exists(path, ec)) break;
        const fs::file_time_type time = fs::last_write_time(path, ec);
        const uintmax_t length = fs::file_size(path, ec);
        // The comparison is strict, so of two files with the same time the lower index wins.
        if (index == 0 || time > newest) {
            index = i;
            newest = time;
            // ec holds the outcome of file_size, the last call that used it; a file whose size
            // cannot be read counts as empty.
            size = ec ? 0 : static_cast<int64_t>(length);
        }
        if (status) status("Log setting: found file:" + path);
    }
    if (index == 0) {
        index = 1;
        size = 0;
    }
    int32_t first = 0;
    // Tries each index at most once. With three files and file 2 over the limit, it tries 3, 1 and
    // 2, and gives up when 3 comes round again. A file exactly at the limit is still appended to.
    for (;;) {
        bool empty = false;
        if (size > maxBytes_) {
            index = Next(index);
            empty = true;
        }
        if (first == 0) first = index;
        else if (index == first) return false;
        if (status) status("Log setting: openning file:" + DumpFilePath(folder_, index));
        if (OpenIndex(index, empty)) return true;
        size = maxBytes_ + 1;  // a file that cannot be opened: the next one
    }
}

bool LiveDumpFiles::Write(const CCapturedAssociation& association, int32_t timeFormat, const capture::LiveStatusLine& status) {
    if (!file_.IsOpen() || association.connection == nullptr) return false;
    // The size is checked before a block is written, so a block is not split between files and the
    // last one may carry a file past the limit.
    if (static_cast<int64_t>(file_.GetLength()) > maxBytes_) {
        const bool closed = file_.Close();
        (void)closed;  // what it held was checked as it was written
        const int32_t first = Next(index_);
        int32_t index = first;
        for (;;) {
            if (status) status("Openning file: " + DumpFilePath(folder_, index));
            if (OpenIndex(index, true)) break;
            index = Next(index);
            // After a full round file_ stays closed, and further writes return false until Open
            // succeeds.
            if (index == first) return false;
        }
    }
    presentation_.BeginAssociation();
    WriteAssociationReport(presentation_, file_, association, timeFormat);
    presentation_.reportFile = nullptr;
    return !file_.Failed();
}

bool LiveDumpFiles::Close() {
    if (!file_.IsOpen()) return true;
    return file_.Close();
}

}  // namespace presentation
