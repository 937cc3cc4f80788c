#include "appframe/WindowLibrary.h"

#include <dlfcn.h>

#include "core/SuiteLayout.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace appframe {

ProgramLibrary OpenProgramLibrary(const char* file) {
    ProgramLibrary opened;
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !program.is_absolute()) {
        // A bare file name would be looked for along the library search path.
        opened.path = file;
        opened.error = std::string("the program's folder is unknown (/proc/self/exe: ") +
                       (ec ? ec.message() : std::string("not an absolute path")) + ")";
        return opened;
    }
    // Installed, the library is in <prefix>/lib/dicomsuite; in the build tree, beside the program.
    const suite::Layout layout = suite::LayoutOf(program.string());
    const std::optional<std::string> found = suite::FindLibrary(layout, file);
    opened.path = found ? *found : (layout.installed ? layout.libraryFolders.front() : layout.programFolder) + file;
    // Bound at once, so that a library that does not fit the program fails here and not in
    // the middle of a session. Never closed: its objects live until the process ends.
    opened.handle = ::dlopen(opened.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (opened.handle == nullptr) {
        const char* why = ::dlerror();
        opened.error = why != nullptr ? why : "unknown reason";
        if (!found) {
            opened.error += " (looked in ";
            for (size_t i = 0; i < layout.libraryFolders.size(); ++i)
                opened.error += (i > 0 ? " and " : "") + layout.libraryFolders[i];
            opened.error += ")";
        }
    }
    return opened;
}

int RunWindowLibrary(const WindowLibrary& library, int argc, char** argv) {
    const ProgramLibrary opened = OpenProgramLibrary(library.file);
    if (opened.handle == nullptr) {
        std::fprintf(stderr, "%s: the window library %s cannot be loaded: %s\n", library.program, opened.path.c_str(),
                     opened.error.c_str());
        return library.failureStatus;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(opened.handle, library.entry));
    if (entry == nullptr) {
        std::fprintf(stderr, "%s: the window library %s has no entry %s\n", library.program, opened.path.c_str(),
                     library.entry);
        return library.failureStatus;
    }
    return entry(argc, argv);
}

}  // namespace appframe
