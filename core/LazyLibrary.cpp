#include "core/LazyLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace core {

LazyLibrary::LazyLibrary(std::string file, std::vector<const char*> symbols)
    : file_(std::move(file)), symbols_(std::move(symbols)) {}

void LazyLibrary::Load() const {
    std::call_once(once_, [this] {
        // Bound at once: a library that does not fit fails here, with its name, and not in the
        // middle of a file. Never closed: what it made lives until the process ends.
        void* handle = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error_ = "The library " + file_ + " cannot be loaded: " + (why != nullptr ? why : "unknown reason");
            return;
        }
        std::vector<void*> found;
        found.reserve(symbols_.size());
        for (const char* symbol : symbols_) {
            void* address = ::dlsym(handle, symbol);
            if (address == nullptr) {
                error_ = "The library " + file_ + " lacks " + symbol;
                return;
            }
            found.push_back(address);
        }
        addresses_ = std::move(found);
    });
}

bool LazyLibrary::Loaded() const {
    Load();
    return error_.empty();
}

const std::string& LazyLibrary::Error() const {
    Load();
    return error_;
}

void* LazyLibrary::Address(size_t i) const {
    Load();
    return i < addresses_.size() ? addresses_[i] : nullptr;
}

bool LazyLibrary::IsInProcess(const std::string& file) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);  // only the reference NOLOAD took
    return true;
}

}  // namespace core
