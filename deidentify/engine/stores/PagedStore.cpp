/*
 * Keeps fixed-size pages in frames of memory and, past a budget, in a temporary file where page p
 * sits at offset p times the page size. Load brings a page in when it is asked for, Page stamps it
 * with the clock, and Trim moves the oldest ones out, writing the changed ones first. A page's
 * table entry tells where its latest bytes are: in a frame, in the file, or in neither, which
 * reads as the blank. PagedText lays texts into such pages and uses their byte positions as
 * handles.
 */
#include "deidentify/engine/stores/PagedStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

// Relaxed order is enough for this count: no other data is published through it.
std::atomic<uint64_t> gTemporaryFailures{0};
// Copies made on this thread now borrow the original's pages in memory (PagedStore::Borrowing).
thread_local bool tBorrowing = false;

}  // namespace

std::string TemporaryFolder() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return tmp;
    return "/tmp";
}

void NoteTemporaryFileFailure() { gTemporaryFailures.fetch_add(1, std::memory_order_relaxed); }

uint64_t TemporaryFileFailures() { return gTemporaryFailures.load(std::memory_order_relaxed); }

int MakePrivateTemporaryFile(const char* stem) {
    const std::string folder = TemporaryFolder();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Whatever made O_TMPFILE fail, a named file is tried next. mkostemp writes the final name
    // over the six X in the string's own buffer, so the unlink below gets the real name.
    std::string name = folder + "/" + stem + "-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        NoteTemporaryFileFailure();
        return -1;
    }
    // The open descriptor keeps the nameless file alive, and its space is given back once the
    // descriptor is closed, also when the process dies.
    unlink(name.c_str());
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        NoteTemporaryFileFailure();
        return -1;
    }
    return fd;
}

namespace {

// Whole-buffer positional I/O; false on an error or a short transfer that cannot go on.
bool WriteAll(int fd, const char* from, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, from, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure too, or the loop could go round without end.
        if (n <= 0) return false;
        from += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* to, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file: a page that is not there in full is reported, not handed
        // on half filled.
        if (n <= 0) return false;
        to += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// maxResident_ is worked out from pageBytes_, which must stay declared before it. A budget of 256
// KiB with pages of 4096 bytes gives 64 pages in memory; a budget of 0 still gives 4.
PagedStore::PagedStore(size_t pageBytes, size_t budgetBytes, std::string blank)
    : pageBytes_(std::max<size_t>(pageBytes, 64)),
      maxResident_(std::max<size_t>(budgetBytes / pageBytes_, 4)),
      blank_(std::move(blank)) {
    if (blank_.empty()) blank_.assign(pageBytes_, '\0');
    blank_.resize(pageBytes_, '\0');
}

// Frames and descriptor change owner: with its lists emptied and fd_ at -1, the other store's
// destructor frees and closes nothing.
PagedStore::PagedStore(PagedStore&& other) noexcept
    : pageBytes_(other.pageBytes_),
      maxResident_(other.maxResident_),
      blank_(std::move(other.blank_)),
      table_(std::move(other.table_)),
      resident_(std::move(other.resident_)),
      spare_(std::move(other.spare_)),
      clock_(other.clock_),
      fd_(std::exchange(other.fd_, -1)),
      noFile_(other.noFile_),
      spilled_(other.spilled_) {
    other.table_.clear();
    other.resident_.clear();
    other.spare_.clear();
}

PagedStore& PagedStore::operator=(PagedStore&& other) noexcept {
    if (this != &other) {
        Release();
        pageBytes_ = other.pageBytes_;
        maxResident_ = other.maxResident_;
        blank_ = std::move(other.blank_);
        table_ = std::move(other.table_);
        resident_ = std::move(other.resident_);
        spare_ = std::move(other.spare_);
        clock_ = other.clock_;
        fd_ = std::exchange(other.fd_, -1);
        noFile_ = other.noFile_;
        spilled_ = other.spilled_;
        other.table_.clear();
        other.resident_.clear();
        other.spare_.clear();
    }
    return *this;
}

PagedStore::PagedStore(const PagedStore& other)
    : pageBytes_(other.pageBytes_),
      maxResident_(other.maxResident_),
      blank_(other.blank_),
      table_(other.table_.size()),
      clock_(other.clock_) {
    // Pages in memory are copied into frames of this store's own (changed: its file does not
    // hold them); pages only on the other's file go from that file to this one's, one at a
    // time, so that a copy takes no more memory than the original holds.
    std::unique_ptr<char[]> buffer;
    for (size_t p = 0; p < other.table_.size(); ++p) {
        const Entry& from = other.table_[p];
        Entry& to = table_[p];
        // The clock is copied as well, so pages rank by age in the copy as they do in the
        // original.
        to.stamp = from.stamp;
        if (from.frame != nullptr && tBorrowing) {
            to.frame = from.frame;
            // A borrowed page is left out of resident_, the list by which Release, Clear and Trim
            // find frames to free, so the original's frame is never freed from here.
            to.borrowed = true;
            continue;
        }
        if (from.frame != nullptr) {
            to.frame = NewFrame();
            std::memcpy(to.frame, from.frame, pageBytes_);
            to.dirty = true;
            resident_.push_back(p);
            continue;
        }
        if (!from.onDisk) continue;  // blank
        if (buffer == nullptr) buffer = std::make_unique<char[]>(pageBytes_);
        if (!ReadAll(other.fd_, buffer.get(), pageBytes_, static_cast<uint64_t>(p) * pageBytes_)) {
            Release();  // no destructor runs for a copy that is not made
            throw std::runtime_error("a page of the run's temporary store cannot be read back");
        }
        if (!noFile_ && fd_ < 0) fd_ = MakePrivateTemporaryFile("veshmar-pages");
        if (!noFile_ && fd_ >= 0 && WriteAll(fd_, buffer.get(), pageBytes_, static_cast<uint64_t>(p) * pageBytes_)) {
            to.onDisk = true;
            spilled_ = true;
            continue;
        }
        if (!noFile_ && fd_ >= 0) NoteTemporaryFileFailure();
        // From here on the loop keeps every further page it reads from the other's file in memory,
        // without trying to write again.
        noFile_ = true;
        // No file of its own: the page stays in memory.
        to.frame = NewFrame();
        std::memcpy(to.frame, buffer.get(), pageBytes_);
        to.dirty = true;
        resident_.push_back(p);
    }
}

PagedStore& PagedStore::operator=(const PagedStore& other) {
    // The copy is complete before anything here is replaced, so a page that cannot be read back
    // throws and leaves this store as it was.
    if (this != &other) *this = PagedStore(other);
    return *this;
}

PagedStore::~PagedStore() { Release(); }

void PagedStore::Release() {
    for (const size_t p : resident_) delete[] table_[p].frame;
    for (char* frame : spare_) delete[] frame;
    resident_.clear();
    spare_.clear();
    table_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// A reused frame still holds the bytes of its former page, so each caller must fill all pageBytes_
// of it.
char* PagedStore::NewFrame() {
    if (!spare_.empty()) {
        char* frame = spare_.back();
        spare_.pop_back();
        return frame;
    }
    return new char[pageBytes_];
}

void PagedStore::FreeFrame(char* frame) {
    // A few frames are kept for the pages loaded next; the rest go back.
    if (spare_.size() < maxResident_ / 4 + 1) {
        spare_.push_back(frame);
    } else {
        delete[] frame;
    }
}

PagedStore::Borrowing::Borrowing() : was_(tBorrowing) { tBorrowing = true; }

PagedStore::Borrowing::~Borrowing() { tBorrowing = was_; }

// Pointers handed out for reading before this still point to the original's frame and do not see
// what is written to the new one.
void PagedStore::Own(size_t p) {
    Entry& e = table_[p];
    char* frame = NewFrame();
    std::memcpy(frame, e.frame, pageBytes_);
    e.frame = frame;
    e.borrowed = false;
    e.dirty = true;  // its file does not hold it
    resident_.push_back(p);
}

void PagedStore::Load(size_t p) {
    Entry& e = table_[p];
    char* frame = NewFrame();
    if (e.onDisk) {
        if (!ReadAll(fd_, frame, pageBytes_, static_cast<uint64_t>(p) * pageBytes_)) {
            // The entry has not been changed yet, so the page still counts as out of memory and
            // the next Page tries the read again.
            FreeFrame(frame);
            throw std::runtime_error("a page of the run's temporary store cannot be read back");
        }
    } else {
        std::memcpy(frame, blank_.data(), pageBytes_);
    }
    e.frame = frame;
    e.dirty = false;
    resident_.push_back(p);
}

// Neither writes the page nor takes it off resident_: the caller must have saved a dirty page and
// must drop p from the list itself.
void PagedStore::Evict(size_t p) {
    Entry& e = table_[p];
    FreeFrame(e.frame);
    e.frame = nullptr;
    e.dirty = false;
}

void PagedStore::Resize(size_t pages) {
    if (pages < table_.size()) {
        // Frames are given back before the table shrinks, because they are reached through the
        // entries about to go.
        std::erase_if(resident_, [&](size_t p) {
            if (p < pages) return false;
            FreeFrame(table_[p].frame);
            return true;
        });
    }
    // Entries added later start with onDisk false, so old bytes of a dropped page that remain in
    // the file are not read again.
    table_.resize(pages);
}

void PagedStore::Trim() {
    // The clock moves only here, so all pages used between two Trims share a stamp and age is
    // counted in Trims, not in accesses.
    ++clock_;
    if (resident_.size() <= maxResident_ || noFile_) return;
    // Down to three quarters of the budget, so that the next few files do not trim again.
    const size_t keep = maxResident_ - maxResident_ / 4;
    // With maxResident_ at 8, keep is 6; if 11 pages are in memory, out is 5.
    const size_t out = resident_.size() - keep;
    // Only a split is needed, not a full sort: the out oldest pages end up in front, in no
    // particular order.
    std::nth_element(resident_.begin(), resident_.begin() + static_cast<std::ptrdiff_t>(out), resident_.end(),
                     [&](size_t a, size_t b) { return table_[a].stamp < table_[b].stamp; });
    size_t kept = 0;  // pages that could not be written stay, at the front
    for (size_t i = 0; i < out; ++i) {
        const size_t p = resident_[i];
        Entry& e = table_[p];
        if (e.dirty && !noFile_) {
            if (fd_ < 0) fd_ = MakePrivateTemporaryFile("veshmar-pages");
            if (fd_ < 0 || !WriteAll(fd_, e.frame, pageBytes_, static_cast<uint64_t>(p) * pageBytes_)) {
                if (fd_ >= 0) NoteTemporaryFileFailure();
                noFile_ = true;
            } else {
                e.onDisk = true;
                spilled_ = true;
            }
        }
        // Clean pages still leave after the file has failed, as their bytes can be had again from
        // the file or the blank. kept never passes i, so no page number is overwritten before it
        // is read.
        if (e.dirty && noFile_) {
            resident_[kept++] = p;
            continue;
        }
        Evict(p);
    }
    resident_.erase(resident_.begin() + static_cast<std::ptrdiff_t>(kept),
                    resident_.begin() + static_cast<std::ptrdiff_t>(out));
}

void PagedStore::Clear() {
    for (const size_t p : resident_) FreeFrame(table_[p].frame);
    resident_.clear();
    // The file's old bytes need no wiping: new entries have onDisk false and read as the blank
    // until written out again.
    table_.clear();
    clock_ = 1;
}

PagedText::PagedText(size_t budgetBytes) : store_(kPageBytes, budgetBytes) {}

PagedText::Handle PagedText::Store(std::string_view text) {
    if (text.size() > kLongest) {
        auto block = std::make_unique<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        long_.push_back({std::move(block), text.size()});
        // The top bit tells an index into long_ from a byte position: the third long text gets
        // kOwnBlock | 2.
        return kOwnBlock | (long_.size() - 1);
    }
    // With one page of 16384 bytes and end_ at 16000, a text of 500 bytes does not fit, so it
    // starts at 16384 in a new page and 384 bytes stay unused. The second test covers an end
    // exactly on the boundary, where the remainder is 0 but no page exists yet.
    if (end_ % kPageBytes + text.size() > kPageBytes || end_ == store_.Pages() * kPageBytes) {
        // A new page: the text lies whole in one.
        end_ = store_.Pages() * kPageBytes;
        store_.Resize(store_.Pages() + 1);
    }
    const Handle at = end_;
    if (!text.empty()) std::memcpy(store_.Page(at / kPageBytes, true) + at % kPageBytes, text.data(), text.size());
    end_ += text.size();
    return at;
}

std::string_view PagedText::View(Handle handle, size_t size) const {
    if ((handle & kOwnBlock) != 0) return {long_[handle & ~kOwnBlock].bytes.get(), size};
    // An empty text needs no page, so none is loaded for it.
    if (size == 0) return {};
    return {store_.Page(handle / kPageBytes, false) + handle % kPageBytes, size};
}

// Pages keep their numbers and long texts their order, so handles given out by the original work
// in the copy.
PagedText::PagedText(const PagedText& other) : store_(other.store_), end_(other.end_) {
    long_.reserve(other.long_.size());
    for (const Long& text : other.long_) {
        auto block = std::make_unique<char[]>(text.size);
        std::memcpy(block.get(), text.bytes.get(), text.size);
        long_.push_back({std::move(block), text.size});
    }
}

PagedText& PagedText::operator=(const PagedText& other) {
    if (this != &other) *this = PagedText(other);
    return *this;
}

void PagedText::Clear() {
    store_.Clear();
    end_ = 0;
    long_.clear();
}
