// Writes an XML document to a file as it is made, for documents too large to hold as a tree:
//
//   xml::FileWriter out(path);                        // DomError when it cannot be created
//   out.Declaration();
//   out.StartElement("Report");
//   out.Attribute("href", "a.xml");
//   out.Text("\n\tvalue & more\n");
//   out.EndElement();
//   out.Commit();                                     // renamed over the target
//
// The bytes are those Document::Save writes for the same tree (UTF-8, the declaration, the
// layout as given, an element without content as "<name/>"), and names and texts are checked
// as Document checks them (DomError, nothing written for the refused call). The file is
// written beside the target under a temporary name; a writer destroyed before Commit leaves
// the target as it was.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

namespace detail {
class ReplacingFile;
}

class FileWriter {
public:
    explicit FileWriter(const std::filesystem::path& path);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // <?xml version="1.0" encoding="UTF-8"?> and a line end: first, once.
    void Declaration();
    // Nodes at document level are each followed by a line end.
    void ProcessingInstruction(std::string_view target, std::string_view data);
    void Comment(std::string_view text);

    void StartElement(std::string_view name);
    // Of the element just started, before its content.
    void Attribute(std::string_view name, std::string_view value);
    void Text(std::string_view text);
    void EndElement();

    // Writes what is left (every element must be ended), then replaces the target.
    void Commit();

    // Whether a text may be given to Text (or an attribute), a name to StartElement.
    static bool IsXmlText(std::string_view text);
    static bool IsName(std::string_view name);

private:
    void CloseStartTag();
    void AfterTopLevelNode();
    void Flush();

    std::unique_ptr<detail::ReplacingFile> file_;
    std::string buffer_;
    std::vector<std::string> open_;
    bool startTagOpen_ = false;
};

}  // namespace xml
