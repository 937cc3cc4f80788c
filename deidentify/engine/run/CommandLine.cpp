/*
 * Turns the arguments into a CommandLine in one pass from left to right, then checks what only the
 * whole line can settle and builds the settings writes in a fixed order. A switch that takes a
 * value moves the loop index on, so a consumed value is not read again as a switch. The first bad
 * value ends the parse through one lambda that empties what was gathered, and a help switch ends
 * it too. The file system is only queried here; copying the settings file and making the writes
 * are left to the caller.
 */
#include "deidentify/engine/run/CommandLine.h"

#include <sys/stat.h>

#include "core/TextFormat.h"
#include "deidentify/engine/stores/AnonymizationMap.h"

// The switches are matched after case folding, so "/c" works like "/C". A switch added to
// ParseCommandLine needs its line here as well.
const char* const kCommandLineUsage =
    "Usage: veshmar [switches]\n"
    "  /C                 run one de-identification pass without any window\n"
    "  /T file|folder     de-identify one file or a folder tree\n"
    "  /S <path>          source file or folder\n"
    "  /D <path>          destination file or folder (absolute path)\n"
    "  /M <file>          import this anonymization map before the run\n"
    "  /E <file>          export the anonymization map after the run (absolute path)\n"
    "  /I <file.ini>      use a copy of this settings file\n"
    "  /IF <patterns>     include files (';'-separated patterns)\n"
    "  /EF <patterns>     exclude files\n"
    "  /IO <patterns>     include folders\n"
    "  /EO <patterns>     exclude folders\n"
    "  /IS yes|no         enter sub-folders\n"
    "  /N <workers>       the workers of the run, 1 to 256 (default: VESHMAR_THREADS, else every core)\n"
    "  /STEP learn|merge|write|finish  one step of a run split over invocations (with /SHARD, /RUN)\n"
    "  /SHARD <i>/<N>     the step's shard: 1..N for learn and write, 0 for merge and finish\n"
    "  /RUN <folder>      the run folder the steps share (an absolute path)\n"
    "  -h, /h, -?, /?, -help, /help   this text\n"
    "Without /C the values are written into the settings file and the settings sheet opens.\n";

namespace {

// stat follows links, so a link whose target is gone counts as missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// A FIFO, device or socket: reading one as a file would block or never end.
bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 &&
           (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes every trailing character that occurs in chars: with "/", the text "/in//" becomes "/in",
// and "/" alone becomes empty, which the checks after each call then refuse.
void StripTrailing(std::string& text, const char* chars) {
    while (!text.empty() && std::string_view(chars).find(text.back()) != std::string_view::npos) text.pop_back();
}

// Destinations must name an absolute path with something after the root.
bool IsAbsoluteTarget(const std::string& path) { return path.size() >= 2 && path.front() == '/'; }

// Expects text already folded by FoldAsciiCase; "-H" as typed would not match.
bool IsHelp(const std::string& folded) {
    return folded == "-h" || folded == "/h" || folded == "-?" || folded == "/?" || folded == "-help" ||
           folded == "/help";
}

// What one pattern switch asked for. Once present is set, writeEmpty means the key is written as
// an empty text, otherwise text holds the patterns; present with neither leaves the settings key
// as it is.
struct Filter {
    const char* key;
    bool present = false;
    bool writeEmpty = false;
    std::string text;
};

}  // namespace

// Looks at each argument on its own, without pairing switches with their values, so it can run
// before the real parse and needs no file access.
bool IsWindowlessCommandLine(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        const std::string f = FoldAsciiCase(a);
        if (f == "/c" || IsHelp(f)) return true;
    }
    return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    // No arguments at all leaves the default outcome, Sheet.
    if (args.empty()) return result;
    // Ends the parse with nothing of the line left to apply except settingsCopy, which stays as it
    // was, just as it does for help.
    auto invalid = [&result]() {
        result.outcome = CommandLineOutcome::Invalid;
        result.writes.clear();
        result.source.clear();
        result.destination.clear();
        result.importMap.reset();
        result.exportMap.reset();
        result.workers.reset();
        result.step.reset();
        return result;
    };
    std::optional<RunStep> step;
    std::optional<ShardStep> shard;
    std::optional<std::string> runFolder;
    // In write order: IncludeFile, ExcludeFile, IncludeFolder, ExcludeFolder.
    Filter filters[4] = {{"IncludeFile", false, false, {}}, {"ExcludeFile", false, false, {}},
                         {"IncludeFolder", false, false, {}}, {"ExcludeFolder", false, false, {}}};
    // Both stay unset unless their switch appears, so a missing switch writes no key, which
    // differs from writing 0 (a single file, or no sub-folders).
    std::optional<int32_t> type;
    std::optional<int32_t> subfolders;
    // A repeated switch overrides its earlier value: of two "/D" switches the last one counts.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string sw = FoldAsciiCase(args[i]);
        const bool hasNext = i + 1 < args.size();
        if (sw == "/c") {
            result.outcome = CommandLineOutcome::Batch;
        } else if (IsHelp(sw)) {
            // Nothing of the line is written; an "/I" copy made earlier stays.
            std::optional<std::string> copy = result.settingsCopy;
            // Help takes effect only when the loop reaches it: a bad value further left has
            // already returned Invalid, while anything to its right is not looked at.
            result = CommandLine{};
            result.outcome = CommandLineOutcome::Help;
            result.settingsCopy = copy;
            return result;
        } else if (sw == "/t") {
            if (!hasNext) return invalid();
            const std::string v = FoldAsciiCase(args[++i]);
            if (v == "file") {
                type = 0;
            } else if (v == "folder") {
                type = 1;
            } else {
                return invalid();
            }
        } else if (sw == "/s") {
            if (!hasNext) return invalid();
            std::string v = args[++i];
            StripTrailing(v, "/");
            // Only existence is checked here, because "/T" may still follow and decide whether a
            // file or a folder is meant.
            if (!Exists(v)) return invalid();
            result.source = v;
        } else if (sw == "/d") {
            if (!hasNext) return invalid();
            const std::string v = args[++i];
            if (!IsAbsoluteTarget(v)) return invalid();
            result.destination = v;
        } else if (sw == "/m") {
            if (!hasNext) return invalid();
            std::string v = args[++i];
            StripTrailing(v, "/");
            if (!IsRegularFile(v)) return invalid();
            result.importMap = v;
        } else if (sw == "/e") {
            if (!hasNext) return invalid();
            const std::string v = args[++i];
            // The export names a file, so a trailing slash is refused here, while "/D" accepts
            // one.
            if (!IsAbsoluteTarget(v) || v.back() == '/') return invalid();
            result.exportMap = v;
        } else if (sw == "/i") {
            if (!hasNext) return invalid();
            std::string v = args[++i];
            // Quotes left around the path are dropped at both ends, slashes only at the back,
            // since a leading slash is the root: "/a/b.ini" inside quotes becomes plain /a/b.ini.
            StripTrailing(v, "/\"");
            size_t lead = 0;
            while (lead < v.size() && v[lead] == '"') ++lead;
            v.erase(0, lead);
            // The length test comes first because size() - 4 would wrap around on a shorter text
            // and make substr throw; it also refuses a bare ".ini".
            if (v.size() <= 4 || FoldAsciiCase(v.substr(v.size() - 4)) != ".ini" || !IsRegularFile(v)) return invalid();
            result.settingsCopy = v;
        } else if (sw == "/if" || sw == "/ef" || sw == "/io" || sw == "/eo") {
            // The index must match the order of the filters table above.
            Filter& f = filters[sw == "/if" ? 0 : sw == "/ef" ? 1 : sw == "/io" ? 2 : 3];
            f.present = true;
            // With no value, or with another switch next, the key is written empty; an empty
            // argument leaves the key alone; anything else becomes the patterns. So "/IF /C"
            // empties IncludeFile and still asks for a batch run.
            if (!hasNext) {
                f.writeEmpty = true;
            } else if (args[i + 1].empty()) {
                ++i;  // consumed; nothing written for this filter
                f.writeEmpty = false;
                f.text.clear();
            } else if (args[i + 1].front() == '/') {
                f.writeEmpty = true;  // the next argument is read again as a switch
            } else {
                f.writeEmpty = false;
                f.text = args[++i];
            }
        } else if (sw == "/n") {
            if (!hasNext) return invalid();
            result.workers = ParseWorkers(args[++i]);
            if (!result.workers) return invalid();
        } else if (sw == "/step") {
            if (!hasNext) return invalid();
            step = ParseRunStep(args[++i]);
            if (!step) return invalid();
        } else if (sw == "/shard") {
            if (!hasNext) return invalid();
            shard = ParseShard(args[++i]);
            if (!shard) return invalid();
        } else if (sw == "/run") {
            if (!hasNext) return invalid();
            std::string v = args[++i];
            StripTrailing(v, "/");
            if (!IsAbsoluteTarget(v)) return invalid();
            runFolder = v;
        } else if (sw == "/is") {
            if (!hasNext) return invalid();
            const std::string v = FoldAsciiCase(args[++i]);
            if (v == "yes") {
                subfolders = 1;
            } else if (v == "no") {
                subfolders = 0;
            } else {
                return invalid();
            }
        }
        // Anything else is ignored.
    }
    // Waits for the end of the loop so that "/T" and "/S" may come in either order. Without "/T"
    // this check is not made.
    if (type && *type == 0 && IsSpecialFile(result.source)) return invalid();
    // A step names its shard and run folder, and runs without a window.
    if (step || shard || runFolder) {
        // Any one of the three switches demands the other two and "/C", in whatever order they
        // stand on the line.
        if (!step || !shard || !runFolder || result.outcome != CommandLineOutcome::Batch) return invalid();
        const bool ofAShard = *step == RunStep::Learn || *step == RunStep::Write;
        // Learn and write need a shard other than 0, merge and finish need exactly 0: learn with
        // 0/4 is refused, and so is merge with 2/4.
        if (ofAShard != (shard->shard != 0)) return invalid();
        result.step = ShardStep{*step, shard->shard, shard->shards, *runFolder};
    }
    // From here the order of the writes is fixed, whatever order the switches had.
    if (subfolders) result.writes.push_back({"DICOM file filter", "IncludeSubfolder", true, *subfolders, ""});
    for (const Filter& f : filters) {
        const std::string text = Trimmed(f.text);
        // Patterns that are empty after trimming count like an empty argument: nothing is written
        // for that filter.
        if (f.present && (f.writeEmpty || !text.empty())) {
            result.writes.push_back({"DICOM file filter", f.key, false, 0, f.writeEmpty ? std::string() : text});
        }
    }
    if (type) result.writes.push_back({"General", "AnonType", true, *type, ""});
    return result;
}
