// A shared library that only some runs need, loaded when first used instead of with the program.
//
// KEY: which feature loads which library, and that a run that needs one still gets it. A library
// on this path is never in the program's own list of needed libraries: nothing loads or relocates
// it at start. The first call that needs it opens it (by the file name the linker would have
// recorded, so the same library the program was built against) and binds every symbol it uses,
// once per process, safe from any thread. A library that cannot be opened, or lacks a symbol,
// leaves an error that names the library and the reason; the feature turns that into its own
// failure (a file that fails with that text), never a crash or a silent fallback.
//
//   static const core::LazyLibrary jpeg("libfoo.so.1", {"foo_open", "foo_close"});
//   if (!jpeg.Loaded()) return Fail(jpeg.Error());
//   auto open = jpeg.Function<decltype(&foo_open)>(0);
#pragma once

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace core {

// What a feature throws where it cannot go on without its library (the text is Error()'s).
class LibraryMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LazyLibrary {
public:
    // file: a file name (looked for as the linker's recorded name is) or an absolute path.
    LazyLibrary(std::string file, std::vector<const char*> symbols);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library and binds its symbols on the first call (later calls only read).
    bool Loaded() const;
    // "The library <file> cannot be loaded: <reason>" or "... lacks <symbol>"; empty when loaded.
    const std::string& Error() const;
    // The i-th symbol of the list given at construction; Loaded() must be true.
    template <typename F>
    F Function(size_t i) const {
        return reinterpret_cast<F>(Address(i));
    }
    // Its address; null when the library is not loaded.
    void* Address(size_t i) const;
    // Whether this process has the library loaded now (by this or any other way).
    static bool IsInProcess(const std::string& file);

    const std::string& File() const { return file_; }

private:
    void Load() const;

    std::string file_;
    std::vector<const char*> symbols_;
    mutable std::once_flag once_;
    mutable std::vector<void*> addresses_;
    mutable std::string error_;
};

}  // namespace core
