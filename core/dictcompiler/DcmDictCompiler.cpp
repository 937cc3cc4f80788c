// Compiles a dictionary file into the core: loads it with the core's own reader and writes the
// arrays that load built as constant C++ tables (DcmDictCompiled.h), with the file's bytes.
//   dcmdict_compiler DICTIONARY.txt OUTPUT.cpp
// The output is written under a temporary name and renamed when whole.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "core/DcmDictContent.h"
#include "core/DcmDictText.h"

namespace {

// The text as C++ string literals, one per line of it, every byte that is not plain printable
// ASCII written as a three-digit octal escape (which no following digit can extend).
void WriteText(std::ostream& out, std::string_view text) {
    out << "    \"";
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that a byte above 0x7F is not negative in the tests and the escape: 0xE9
        // becomes \351.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out << '\\' << static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out << static_cast<char>(c);
        } else {
            // An escape takes five bytes: the backslash, three digits and the terminator.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
        }
        // Counts bytes of the text, not characters written, so a line full of escapes comes out
        // longer than 160.
        ++column;
        // The compiler joins neighbouring literals, so a break adds nothing to the text. None is
        // made after the last byte, which would only leave an empty literal behind.
        if ((c == '\n' || column >= 160) && i + 1 < text.size()) {
            out << "\"\n    \"";
            column = 0;
        }
    }
    out << "\"";
}

void WriteSpan(std::ostream& out, DcmDictSpan span) { out << '{' << span.at << ',' << span.size << '}'; }

// The element type is passed as text for the generated source, while `write` prints one item as
// its initialiser; the commas and line ends are added here.
template <typename T, typename Write>
void WriteArray(std::ostream& out, const char* type, const char* name, std::span<const T> items, Write&& write) {
    // A zero-length array is not C++: an empty table has one unused item.
    out << "constexpr " << type << ' ' << name << "[] = {\n";
    if (items.empty()) out << "    {},\n";
    for (const T& item : items) {
        out << "    ";
        write(item);
        out << ",\n";
    }
    out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dcmdict_compiler DICTIONARY.txt OUTPUT.cpp\n");
        // Status 2 is kept for wrong arguments; the failures below end with 1.
        return 2;
    }
    const std::filesystem::path input = argv[1];
    const std::filesystem::path output = argv[2];
    std::ifstream file(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DcmDictContent content;
    // Catches a file that could not be opened: that sets the fail bit alone, and the iterators
    // above read the buffer without changing the stream's state.
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "dcmdict_compiler: cannot read %s\n", input.c_str());
        return 1;
    }
    if (DcmDictLoadTextFile(input, content) != 0) {
        std::fprintf(stderr, "dcmdict_compiler: cannot load %s\n", input.c_str());
        return 1;
    }
    const DcmDictTables& t = content.Tables();
    // The load keeps the file's bytes as the start of its text.
    if (t.text.substr(0, bytes.size()) != bytes) {
        // The file was read twice, here and by the loader. Were the two to differ, kSourceBytes
        // would not mark the file's own bytes at the start of kText, and Source() would return
        // something else.
        std::fprintf(stderr, "dcmdict_compiler: %s changed while it was read\n", input.c_str());
        return 1;
    }

    // The whole source is built in memory first, so no output file is touched before the
    // dictionary has been loaded and checked.
    std::ostringstream out;
    out << "// Made by dcmdict_compiler from " << input.filename().string() << " at build time; not edited.\n"
        << "#include \"core/DcmDictCompiled.h\"\n\nnamespace {\n\n";
    out << "constexpr char kText[] =\n";
    WriteText(out, t.text);
    out << ";\n";
    // The generated views take their length from these counts, so the literal's own terminator is
    // left out and a zero byte in the text would not cut it.
    out << "constexpr size_t kTextBytes = " << t.text.size() << ";\n";
    out << "constexpr size_t kSourceBytes = " << bytes.size() << ";\n";
    // Opens two braces, the item's and its field array's, but closes only the array's. The caller
    // adds any further members and the last brace, as in {{{0,4},{5,2}},0,true} for two fields.
    const auto spans = [&](const DcmDictSpan* fields, size_t count) {
        out << "{{";
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out << ',';
            WriteSpan(out, fields[i]);
        }
        out << "}";
    };
    WriteArray(out, "DcmDictStoredUid", "kUids", t.uids, [&](const DcmDictStoredUid& u) {
        spans(u.field, 4);
        out << '}';
    });
    WriteArray(out, "DcmDictStoredElement", "kElements", t.elements, [&](const DcmDictStoredElement& e) {
        spans(e.field, 6);
        // The members are initialised by position, so this order must follow the struct's. The
        // cast makes a byte-sized value print as a number and not as a character.
        out << ',' << static_cast<unsigned>(e.wildcard) << ',' << (e.listed ? "true" : "false") << '}';
    });
    const auto number = [&](uint32_t n) { out << n; };
    WriteArray(out, "uint32_t", "kUidCells", t.uidCells, number);
    WriteArray(out, "uint32_t", "kElementCells", t.elementCells, number);
    WriteArray(out, "DcmDictSpan", "kKnownGroups", t.knownGroups, [&](DcmDictSpan s) { WriteSpan(out, s); });
    WriteArray(out, "uint32_t", "kWildcards", t.wildcards, number);
    out << "\n}  // namespace\n\n";
    // The arguments stand in the order of the members of DcmDictTables. Each span gets the count
    // from the loaded table and not from the array, so an empty table's placeholder item is not
    // seen.
    out << "const DcmDictTables& DcmDictCompiled::Tables() {\n"
        << "    static constexpr DcmDictTables tables{\n"
        << "        std::string_view(kText, kTextBytes),\n"
        << "        std::span(kUids, " << t.uids.size() << "),\n"
        << "        std::span(kElements, " << t.elements.size() << "),\n"
        << "        std::span(kUidCells, " << t.uidCells.size() << "),\n"
        << "        std::span(kElementCells, " << t.elementCells.size() << "),\n"
        << "        std::span(kKnownGroups, " << t.knownGroups.size() << "),\n"
        << "        std::span(kWildcards, " << t.wildcards.size() << ")};\n"
        << "    return tables;\n}\n\n"
        << "std::string_view DcmDictCompiled::Source() { return std::string_view(kText, kSourceBytes); }\n";

    // Beside the output, so that the rename stays within one folder and puts the finished file in
    // place in one step; a build never finds a half-written source under the final name.
    const std::filesystem::path temporary = output.string() + ".part";
    {
        std::ofstream written(temporary, std::ios::binary | std::ios::trunc);
        written << out.str();
        // Closing writes out what is still buffered, so a full disk may show only here; the test
        // after it also covers a failed open.
        written.close();
        if (!written) {
            std::fprintf(stderr, "dcmdict_compiler: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, output, ec);
    if (ec) {
        std::fprintf(stderr, "dcmdict_compiler: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
