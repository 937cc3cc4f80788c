// DVT SOP definitions: for a SOP class and a command, the name under which a message is written
// into a DVT script. Loaded once at start-up from a text file; read by any thread afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PresentationState;

struct DvtSopDefinition {
    std::string sopClassUid;  // first key
    std::string description;  // kept, not used
    std::string commandName;  // second key
    std::string dvtName;      // the rest of the line

    // True when the SOP class UID equals the context's first lookup key and the command name
    // the second.
    static bool MatchesKeys(const PresentationState& presentation, const DvtSopDefinition& record);
};

class DvtSopDefinitionTable {
public:
    // Reads the file into the process-wide table (replacing what it held), one record per line,
    // until a record cannot be read completely; 1 when the file could be opened, else 0.
    [[nodiscard]] static int Load(const std::string& path);
    // Parses definition text; the records read until the first incomplete one.
    static std::vector<DvtSopDefinition> Parse(const std::string& text);
    // Stores the keys in the context, copies the first matching record in file order into out:
    // 1; 0 when none.
    [[nodiscard]] static int Find(PresentationState& presentation, const std::string& sopClassUid, const std::string& commandName, DvtSopDefinition& out);
    static size_t Count();
    static void Clear();
};
