// A library loaded on first use: bound whole or not at all, and an error that names it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/LazyLibrary.h"

namespace {

TEST(LazyLibrary, BindsEverySymbolOrSaysWhichLibraryAndWhy) {
    struct Case {
        const char* file;
        std::vector<const char*> symbols;
        std::vector<std::string> errorHas;  // pieces of the error text; none when it loads
    };
    const Case cases[] = {
        {"libz.so.1", {"zlibVersion", "crc32"}, {}},
        {"libz.so.1", {"zlibVersion", "no_such_function_here"}, {"The library libz.so.1 lacks no_such_function_here"}},
        {"libnot-a-library-of-this-machine.so.7", {"f"},
         {"The library libnot-a-library-of-this-machine.so.7 cannot be loaded: ", "No such file"}},
        {"/nonexistent/folder/libz.so.1", {"zlibVersion"}, {"The library /nonexistent/folder/libz.so.1 cannot be loaded: "}},
    };
    for (const Case& c : cases) {
        const core::LazyLibrary library(c.file, c.symbols);
        EXPECT_EQ(library.Loaded(), c.errorHas.empty()) << c.file;
        for (const std::string& piece : c.errorHas) EXPECT_NE(library.Error().find(piece), std::string::npos) << library.Error();
        if (c.errorHas.empty()) {
            EXPECT_TRUE(library.Error().empty());
            // The very function the program links.
            EXPECT_STREQ(library.Function<decltype(&zlibVersion)>(0)(), zlibVersion());
        } else {
            EXPECT_EQ(library.Address(0), nullptr);  // nothing bound in part
        }
    }
}

// The first use may come from any thread: every thread sees the one outcome.
TEST(LazyLibrary, ThreadsThatNeedItAtOnceAllGetIt) {
    const core::LazyLibrary library("libz.so.1", {"zlibVersion"});
    std::vector<std::thread> threads;
    std::vector<int> got(8, 0);
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            got[i] = library.Loaded() && std::strcmp(library.Function<decltype(&zlibVersion)>(0)(), zlibVersion()) == 0;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got, std::vector<int>(8, 1));
    EXPECT_TRUE(core::LazyLibrary::IsInProcess("libz.so.1"));
    EXPECT_FALSE(core::LazyLibrary::IsInProcess("libnot-a-library-of-this-machine.so.7"));
}

}  // namespace
