#include "deidentify/engine/run/PathText.h"

#include <algorithm>
#include <filesystem>

#include "core/TextFormat.h"

namespace {

// Whether every component of the text between slashes is a name: none empty, "." or "..".
bool PlainNames(std::string_view text) {
    if (text.empty()) return false;
    for (size_t start = 0;;) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string_view name = text.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string RelativeTo(const std::string& path, const std::string& prefix) {
    std::string rest = Trimmed(path);
    // Only a whole leading folder prefix is removed ("/a/src" is no prefix of "/a/src2/x").
    if (!prefix.empty() && rest.compare(0, prefix.size(), prefix) == 0 &&
        (rest.size() == prefix.size() || prefix.back() == '/' || rest[prefix.size()] == '/')) {
        rest.erase(0, prefix.size());
    }
    if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return Trimmed(rest);
}

std::string LexicallyBelow(const std::string& path, const std::string& base) {
    // Key: where the base is plain names (after one leading "/" when it has one) and the path is
    // the base, a "/" and plain names, the first element the two differ in is the path's first
    // name after the base and the base has none left: what lexically_relative gives is the text
    // after that "/". Anything else is left to it.
    const std::string_view names = std::string_view(base).substr(base.empty() || base[0] != '/' ? 0 : 1);
    if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/' &&
        PlainNames(names) && PlainNames(std::string_view(path).substr(base.size() + 1))) {
        return path.substr(base.size() + 1);
    }
    return std::filesystem::path(path).lexically_relative(base).generic_string();
}

std::string ToFileId(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

std::string FromFileId(std::string_view id) {
    std::string out(id);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}
