#include "appframe/WindowLibrary.h"

#include <dlfcn.h>

#include "core/SuiteLayout.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace appframe {

int RunWindowLibrary(const WindowLibrary& library, int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !program.is_absolute()) {
        // A bare file name would be looked for along the library search path.
        std::fprintf(stderr, "%s: the window library %s cannot be loaded: the program's folder is unknown (/proc/self/exe: %s)\n",
                     library.program, library.file, ec ? ec.message().c_str() : "not an absolute path");
        return library.failureStatus;
    }
    // Installed, the library is in <prefix>/lib/dicomsuite; in the build tree, beside the program.
    const suite::Layout layout = suite::LayoutOf(program.string());
    const std::optional<std::string> found = suite::FindLibrary(layout, library.file);
    const std::string path =
        found ? *found : (layout.installed ? layout.libraryFolders.front() : layout.programFolder) + library.file;
    // Bound at once, so that a library that does not fit the program fails here and not in
    // the middle of a session. Never closed: its objects live until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        std::string looked;
        if (!found) {
            looked = " (looked in ";
            for (size_t i = 0; i < layout.libraryFolders.size(); ++i)
                looked += (i > 0 ? " and " : "") + layout.libraryFolders[i];
            looked += ")";
        }
        std::fprintf(stderr, "%s: the window library %s cannot be loaded: %s%s\n", library.program, path.c_str(),
                     why != nullptr ? why : "unknown reason", looked.c_str());
        return library.failureStatus;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, library.entry));
    if (entry == nullptr) {
        std::fprintf(stderr, "%s: the window library %s has no entry %s\n", library.program, path.c_str(), library.entry);
        return library.failureStatus;
    }
    return entry(argc, argv);
}

}  // namespace appframe
