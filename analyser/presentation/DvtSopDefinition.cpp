/*
 * Keeps a process-wide table of comma-separated definition records behind a shared mutex. Load
 * parses before taking the exclusive lock and then replaces the table in one step, so a reader
 * sees either the old records or the new ones. Find scans in file order under the shared lock and
 * copies the match out, so callers hold nothing that points into the table. It writes its keys
 * into the PresentationState outside that lock, so concurrent callers each need their own.
 */
#include "analyser/presentation/DvtSopDefinition.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>

#include "analyser/presentation/PresentationState.h"

namespace {

constexpr size_t kMaxFieldChars = 999;

std::shared_mutex g_tableMutex;
std::vector<DvtSopDefinition> g_table;

// Reads up to the stop character (consumed); false when the text ends first or the field is
// longer than the limit.
bool ReadField(const std::string& text, size_t& pos, char stop, bool endOk, std::string& out) {
    const size_t end = text.find(stop, pos);
    const size_t last = end == std::string::npos ? text.size() : end;
    if (end == std::string::npos && !endOk) return false;
    // A field of 999 characters passes, one of 1000 fails; on failure pos and out stay as they
    // were.
    if (last - pos > kMaxFieldChars) return false;
    out.assign(text, pos, last - pos);
    // Moves past the stop character: reading "a,b" from 0 yields "a" and leaves pos at 2. At the
    // end of the text pos becomes its size, which ends the loop in Parse.
    pos = end == std::string::npos ? text.size() : end + 1;
    return true;
}

}  // namespace

bool DvtSopDefinition::MatchesKeys(const PresentationState& state, const DvtSopDefinition& record) {
    return record.sopClassUid == state.dvtSopClassKey && record.commandName == state.dvtCommandKey;
}

std::vector<DvtSopDefinition> DvtSopDefinitionTable::Parse(const std::string& raw) {
    // Read as a text file: CR LF line ends count as LF.
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Drops a CR only directly before an LF; a lone CR stays in the field.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    std::vector<DvtSopDefinition> records;
    size_t pos = 0;
    while (pos < text.size()) {
        DvtSopDefinition r;
        if (!ReadField(text, pos, ',', false, r.sopClassUid)) break;
        if (!ReadField(text, pos, ',', false, r.description)) break;
        if (!ReadField(text, pos, ',', false, r.commandName)) break;
        // The last field runs to the line end, so it may hold commas itself, and the final line
        // needs no newline.
        if (!ReadField(text, pos, '\n', true, r.dvtName)) break;
        records.push_back(std::move(r));
    }
    return records;
}

int DvtSopDefinitionTable::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the earlier table untouched, while an empty one replaces
    // it with no records.
    if (!in) return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<DvtSopDefinition> records = Parse(text);
    std::unique_lock lock(g_tableMutex);
    g_table = std::move(records);
    return 1;
}

int DvtSopDefinitionTable::Find(PresentationState& state, const std::string& sopClassUid, const std::string& commandName,
                                DvtSopDefinition& out) {
    // MatchesKeys compares against the state, so the keys must be stored before the scan; they
    // stay there even when nothing matches.
    state.dvtSopClassKey = sopClassUid;
    state.dvtCommandKey = commandName;
    std::shared_lock lock(g_tableMutex);
    for (const DvtSopDefinition& r : g_table) {
        if (DvtSopDefinition::MatchesKeys(state, r)) {
            out = r;
            return 1;
        }
    }
    return 0;
}

size_t DvtSopDefinitionTable::Count() {
    std::shared_lock lock(g_tableMutex);
    return g_table.size();
}

void DvtSopDefinitionTable::Clear() {
    std::unique_lock lock(g_tableMutex);
    g_table.clear();
}
