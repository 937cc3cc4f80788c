/*
 * Replaces the tokens in place, one distinct name per pass of the outer loop, using the
 * environment of the running process.
 */
#include "core/ExpandEnvironmentPath.h"

#include <cstdlib>

void ExpandEnvironmentPath(std::string& path) {
    size_t pos = 0;
    while (pos < path.size()) {
        const size_t open = path.find('%', pos);
        if (open == std::string::npos) return;
        const size_t close = path.find('%', open + 1);
        if (close == std::string::npos) return;
        const std::string name = path.substr(open + 1, close - open - 1);
        // An empty name, as in "%%", counts as undefined, so both signs stay in the path.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value == nullptr) {
            pos = close + 1;
            continue;
        }
        const std::string token = path.substr(open, close - open + 1);
        const std::string replacement(value);
        // Every occurrence from here on, in one pass: an inserted value is not searched again
        // by this replacement.
        std::string result = path.substr(0, open);
        size_t from = open;
        while (true) {
            const size_t hit = path.find(token, from);
            if (hit == std::string::npos) break;
            result.append(path, from, hit - from);
            result.append(replacement);
            from = hit + token.size();
        }
        result.append(path, from, std::string::npos);
        path.swap(result);
        // Going on behind the inserted value guarantees progress: with A set to "%A%", scanning
        // again from open would replace the same token for ever.
        pos = open + replacement.size();
    }
}
