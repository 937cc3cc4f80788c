#include "analyser/app/WindowLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace sondrel {

int RunWindowLibrary(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string path = ec ? std::string(kWindowLibraryName) : (program.parent_path() / kWindowLibraryName).string();
    // Bound at once, so that a library that does not fit the program fails here and not in
    // the middle of a session. Never closed: its objects live until the process ends.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "sondrel: the window library %s cannot be loaded: %s\n", path.c_str(),
                     why != nullptr ? why : "unknown reason");
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(library, kWindowEntryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "sondrel: the window library %s has no entry %s\n", path.c_str(), kWindowEntryName);
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace sondrel
