#include "deidentify/engine/run/PathText.h"

#include "core/TextFormat.h"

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
