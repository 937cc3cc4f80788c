/*
 * Brings whole settings files in and out by copying to a temporary file beside the target and then
 * renaming it into place, so a copy that fails partway never touches the target. An import over
 * the default file first moves the old one to a free backup name and tries to move it back if the
 * last rename fails.
 */
#include "deidentify/app/Templates.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "deidentify/engine/stores/AnonymizationMap.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    // The link itself is looked at, not what it points to, so a dangling link still counts as a
    // name in use.
    return fs::exists(fs::symlink_status(path, ec));
}

// Copies source to a temporary name in target's folder; the temporary name, or empty.
std::string CopyBeside(const std::string& source, const std::string& target) {
    // Staying in the target's folder keeps the later rename within one file system; the process id
    // keeps two running programs off each other's copy.
    const std::string temp = target + ".tmp-" + std::to_string(static_cast<long long>(getpid()));
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        return {};
    }
    return temp;
}

}  // namespace

std::string CheckTemplateFile(const std::string& path) {
    std::error_code ec;
    const bool file = fs::is_regular_file(path, ec);
    // The length test comes first: it keeps the subtraction from wrapping on short paths and
    // refuses a bare ".ini".
    if (!file || path.size() < 5 || FoldAsciiCase(path.substr(path.size() - 4)) != ".ini") return path + " is invalid";
    return {};
}

std::string BackupName(const std::string& target) {
    std::string name = target + ".bk";
    // With ".bk" and ".bk1" taken, the result ends in ".bk2".
    for (int n = 1; Exists(name); ++n) name = target + ".bk" + std::to_string(n);
    return name;
}

std::string ImportSideFile(const std::string& defaultFile) {
    const fs::path p(defaultFile);
    return (p.parent_path() / (p.stem().string() + "_Import.ini")).string();
}

TemplateOutcome ImportTemplate(const std::string& chosen, const std::string& defaultFile, bool overwriteDefault) {
    TemplateOutcome r;
    r.target = overwriteDefault ? defaultFile : ImportSideFile(defaultFile);
    const std::string temp = CopyBeside(chosen, r.target);
    if (temp.empty()) {
        r.error = "The template " + chosen + " cannot be copied to " + r.target + ".";
        return r;
    }
    std::error_code ec;
    if (overwriteDefault && Exists(r.target)) {
        r.backup = BackupName(r.target);
        // Must come before the rename below, which would replace the old settings without a trace.
        fs::rename(r.target, r.backup, ec);
        if (ec) {
            fs::remove(temp, ec);
            r.error = "The settings file " + r.target + " cannot be moved to " + r.backup + ".";
            r.backup.clear();
            return r;
        }
    }
    fs::rename(temp, r.target, ec);
    if (ec) {
        std::error_code ignored;
        if (!r.backup.empty()) fs::rename(r.backup, r.target, ignored);  // put the old file back
        fs::remove(temp, ignored);
        r.error = "The template cannot be written to " + r.target + ".";
        r.backup.clear();
        return r;
    }
    r.ok = true;
    return r;
}

std::string ExportTemplate(const std::string& current, const std::string& chosen) {
    const std::string temp = CopyBeside(current, chosen);
    std::error_code ec;
    if (!temp.empty()) fs::rename(temp, chosen, ec);
    if (temp.empty() || ec) {
        if (!temp.empty()) fs::remove(temp, ec);
        return "The settings cannot be exported to " + chosen + ".";
    }
    return {};
}
