// What a run keeps to its end for every file it saw (recorded identities, the map, the list of
// files) in pages: up to a budget in memory, the rest in a temporary file of the run's own
// (unlinked, mode 0600: the pages hold originals). So the memory a run takes stops growing with
// its files once the budget is full; a run within the budget never touches the file.
//
// A page stays where it is in memory until Trim: pointers into pages and views of texts are
// valid until the owner's next Trim (or Clear). The owner calls Trim where it holds none:
// between files, and inside its own long loops. Trim writes the least recently used pages out
// until the budget holds. Where no temporary file can be made or written, pages stay in memory
// (the run goes on, only its memory grows). A page that was written out and cannot be read
// back throws std::runtime_error.
//
// A copy is a store of its own with the same bytes (its own file, its own pages in memory): it
// reads the original without changing it (not even its order of use), so several threads may
// copy one store at once while nobody changes it. That is how a run's workers take the state
// built once instead of building it again each. A copy made while a Borrowing lives on the
// copying thread borrows the pages the original holds in memory instead (no bytes copied,
// no fresh memory touched) and copies a page only when it changes it: the original must then
// stay unchanged and outlive the copy.
//
//   PagedArray<Slot> slots(Slot{0, kNone});       // pages never written read as the blank
//   slots.resize(1024);
//   slots[7].id = 3;
//   PagedText texts;
//   PagedText::Handle h = texts.Store("1.2.3");
//   texts.View(h, 5);                              // "1.2.3", valid until the next Trim
//   slots.Trim(); texts.Trim();                    // between files
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A temporary file of the run's own, readable by its owner only and never visible under a name
// where O_TMPFILE is known (TMPDIR when it is an absolute path, else /tmp); -1 when none can be
// made. The name stem is used only where O_TMPFILE is not known.
int MakePrivateTemporaryFile(const char* stem);

// The folder those files are made in: TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryFolder();
// Every time a temporary file cannot be made or written (the folder is missing, read-only or
// full), what would have gone there stays in memory and this count goes up; the run compares it
// before and after to say so once.
void NoteTemporaryFileFailure();
uint64_t TemporaryFileFailures();

class PagedStore {
public:
    // blank: the bytes of a page never written (pageBytes of them; empty: zeros).
    PagedStore(size_t pageBytes, size_t budgetBytes, std::string blank = {});
    PagedStore(PagedStore&& other) noexcept;
    PagedStore& operator=(PagedStore&& other) noexcept;
    PagedStore(const PagedStore& other);
    PagedStore& operator=(const PagedStore& other);
    ~PagedStore();

    // Page p (below Pages()) in memory, loaded when it is out; changed says the caller may
    // write to it (it is written out before it leaves memory).
    char* Page(size_t p, bool changed) {
        Entry& e = table_[p];
        if (e.frame == nullptr) {
            Load(p);
        } else if (changed && e.borrowed) {
            Own(p);
        }
        e.stamp = clock_;
        e.dirty |= changed;
        return e.frame;
    }
    size_t Pages() const { return table_.size(); }
    // Sets the number of pages; pages added read as blank, pages dropped are forgotten.
    void Resize(size_t pages);
    // Writes pages out until no more than the budget stays in memory. Every pointer into a page
    // given before is void.
    void Trim();
    // Forgets every page (the file is kept for reuse).
    void Clear();

    // While one lives, copies made on this thread borrow the original's pages in memory (see
    // above). Scopes nest.
    class Borrowing {
    public:
        Borrowing();
        ~Borrowing();
        Borrowing(const Borrowing&) = delete;
        Borrowing& operator=(const Borrowing&) = delete;

    private:
        bool was_;
    };

    size_t PageBytes() const { return pageBytes_; }
    // Pages in memory now.
    size_t Resident() const { return resident_.size(); }
    // Whether pages have been written to the temporary file.
    bool Spilled() const { return spilled_; }

private:
    struct Entry {
        char* frame = nullptr;
        uint32_t stamp = 0;
        bool dirty = false;   // changed since it was last read or written
        bool onDisk = false;  // its latest bytes are in the file (when not dirty)
        bool borrowed = false;  // frame is the original's (not in resident_, never written)
    };
    void Load(size_t p);
    // A borrowed page copied into a frame of this store's own.
    void Own(size_t p);
    void Evict(size_t p);
    char* NewFrame();
    void FreeFrame(char* frame);
    void Release();

    size_t pageBytes_ = 0;
    size_t maxResident_ = 1;
    std::string blank_;
    std::vector<Entry> table_;
    std::vector<size_t> resident_;  // pages in memory in frames of its own, in no order
    std::vector<char*> spare_;      // frames to reuse
    uint32_t clock_ = 1;
    int fd_ = -1;
    bool noFile_ = false;  // no file could be made or written: nothing more is written out
    bool spilled_ = false;
};

// An array of plain values in pages of kPageBytes (a value never straddles two pages).
template <typename T, size_t kPageBytes = 4096>
class PagedArray {
    static_assert(std::is_trivially_copyable_v<T>, "paged values are copied as bytes");
    static_assert(sizeof(T) <= kPageBytes, "a value fits in a page");
    static constexpr size_t kPerPage = kPageBytes / sizeof(T);

public:
    explicit PagedArray(const T& blank = T{}, size_t budgetBytes = size_t{1} << 20)
        : blank_(blank), store_(kPageBytes, budgetBytes, BlankPage(blank)) {}

    T& operator[](size_t i) { return *Slot(i, true); }
    const T& operator[](size_t i) const { return *Slot(i, false); }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(const T& value) {
        if (size_ == store_.Pages() * kPerPage) store_.Resize(store_.Pages() + 1);
        *Slot(size_++, true) = value;
    }
    // New values read as the blank.
    void resize(size_t n) {
        if (n < size_) {
            // The values past the end of the last page kept are blank again.
            for (size_t i = n; i < size_ && i % kPerPage != 0; ++i) *Slot(i, true) = blank_;
        }
        store_.Resize((n + kPerPage - 1) / kPerPage);
        size_ = n;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        store_.Clear();
        size_ = 0;
    }
    void Trim() { store_.Trim(); }
    const PagedStore& Store() const { return store_; }

private:
    static std::string BlankPage(const T& blank) {
        std::string page(kPageBytes, '\0');
        for (size_t i = 0; i < kPerPage; ++i) std::memcpy(page.data() + i * sizeof(T), &blank, sizeof(T));
        return page;
    }
    T* Slot(size_t i, bool changed) const {
        return reinterpret_cast<T*>(store_.Page(i / kPerPage, changed) + (i % kPerPage) * sizeof(T));
    }

    T blank_;
    size_t size_ = 0;
    mutable PagedStore store_;
};

// Texts kept until Clear, each known by a handle; a text of up to a quarter page lies whole in
// one page, a longer one in memory of its own.
class PagedText {
public:
    using Handle = uint64_t;
    explicit PagedText(size_t budgetBytes = size_t{2} << 20);

    Handle Store(std::string_view text);
    // The text stored under handle with its size; valid until the next Trim.
    std::string_view View(Handle handle, size_t size) const;
    void Trim() { store_.Trim(); }
    void Clear();
    const PagedStore& Pages() const { return store_; }

private:
    static constexpr size_t kPageBytes = 16 * 1024;
    static constexpr size_t kLongest = kPageBytes / 4;
    static constexpr Handle kOwnBlock = Handle{1} << 63;
    mutable PagedStore store_;
    size_t end_ = 0;  // where the next text goes
    // Texts longer than kLongest, each with its size.
    struct Long {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Long> long_;

public:
    PagedText(const PagedText& other);
    PagedText& operator=(const PagedText& other);
    PagedText(PagedText&&) noexcept = default;
    PagedText& operator=(PagedText&&) noexcept = default;
};
