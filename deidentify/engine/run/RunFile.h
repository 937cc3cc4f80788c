// The files a sharded run keeps in its run folder: what a shard's first pass learnt, the merged
// state, a shard's written part. Each is a stream of records (a kind byte and its fields:
// numbers little endian, texts as a 32-bit length and their bytes), written under a temporary
// name and renamed when whole, so that a file that is there is whole; mode 0600, since they hold
// originals, in a folder of mode 0700 (MakeRunFolder).
//
//   RunFileWriter out(folder + "/learn.1");
//   out.Kind('R'); out.Number(tag); out.Text(original);
//   out.Commit();                      // renamed into place; false when a write failed
//   RunFileReader in(folder + "/learn.1");
//   while (in.Next(kind)) { ... in.Number(); in.Text(); }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Makes folder (and its parents) when missing and gives it mode 0700; false when it cannot be
// made, is no folder, or is a link.
bool MakeRunFolder(const std::string& folder);

class RunFileWriter {
public:
    // durable: Commit syncs the file to its disk first (the steps of another invocation, on
    // another machine perhaps, rely on it; a folder of one process's workers does not).
    explicit RunFileWriter(std::string path, bool durable = true);
    ~RunFileWriter();  // an uncommitted file is removed
    RunFileWriter(const RunFileWriter&) = delete;
    RunFileWriter& operator=(const RunFileWriter&) = delete;

    bool Ok() const { return fd_ >= 0 && ok_; }
    void Kind(char kind);
    void Number(uint64_t value);
    void Text(std::string_view text);
    // Flushes, syncs and renames the file into place.
    bool Commit();

private:
    void Put(const void* bytes, size_t size);
    // Writes what the buffer holds; false when the file took less.
    bool Drain();
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    // Records of a few bytes each go through a buffer of the writer's own: no stream, no call
    // into the C library per field.
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool ok_ = true;
    bool durable_ = true;
};

class RunFileReader {
public:
    // Reads the file through a buffer of the reader's own.
    explicit RunFileReader(const std::string& path);
    // Reads the file whole into whole (its room kept from one file to the next) when it holds at
    // most most bytes, its texts then read in place (see TextView); a larger file goes through
    // the buffer. Key: a text in place is a view of whole, which nothing changes while the
    // reader lives, so every text of a record stays valid however many follow; a length past
    // the file's end is damage, as in the buffered reading.
    RunFileReader(const std::string& path, std::string& whole, size_t most);
    ~RunFileReader();
    RunFileReader(const RunFileReader&) = delete;
    RunFileReader& operator=(const RunFileReader&) = delete;

    // Whether the file could be opened and every read so far was whole.
    bool Ok() const { return fd_ >= 0 && ok_; }
    // The next record's kind; false at the end (or after a fault: see Ok).
    bool Next(char& kind);
    uint64_t Number();
    std::string Text();
    // The next text into text (its room kept from one record to the next).
    void Text(std::string& text);
    // The next text: in place in a file read whole (valid while the reader lives and whole is
    // not changed), else read into room (valid until room changes).
    std::string_view TextView(std::string& room);

private:
    bool Get(void* bytes, size_t size);
    // Reads the file on into the buffer; false at its end or on a fault (ok_ false then).
    bool Fill();
    int fd_ = -1;
    // The file read in large steps into a buffer of the reader's own, the records taken from it.
    std::unique_ptr<char[]> buffer_;
    // What the records are taken from: the buffer, or the file read whole.
    const char* data_ = nullptr;
    bool whole_ = false;
    size_t at_ = 0;
    size_t end_ = 0;
    bool ok_ = true;
};
