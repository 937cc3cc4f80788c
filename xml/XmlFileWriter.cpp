/*
 * Appends markup to buffer_ as the calls arrive and passes it to a ReplacingFile in large pieces.
 * open_ is the stack of elements not yet ended, which supplies the names for end tags and tells
 * whether a node is at document level. startTagOpen_ means the last start tag still lacks its
 * closing bracket, so attributes may follow; content closes it first. Commit needs the stack empty
 * and flushes the rest.
 */
#include "xml/XmlFileWriter.h"

#include <libxml/xmlerror.h>

#include "xml/DomError.h"
#include "xml/ReplacingFile.h"
#include "xml/XmlText.h"

namespace xml {
namespace {

// 1048576 bytes. Only Text and Commit flush, so a run of other calls can take the buffer past this
// size.
constexpr size_t kFlushSize = 1u << 20;

// Escaped as libxml2 writes text content into a UTF-8 document.
void AppendEscapedText(std::string& out, std::string_view text) {
    // Start of the run not yet copied. For a<b the match at 1 copies a, adds the entity and sets
    // this to 2; the b is copied after the loop.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '&': entity = "&amp;"; break;
            case '\r': entity = "&#13;"; break;
            default: continue;
        }
        out.append(text.substr(plain, i - plain));
        out.append(entity);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

// Escaped as libxml2 writes attribute values into a UTF-8 document.
void AppendEscapedAttribute(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            // A parser turns a literal line end or tab in an attribute value into a space, so
            // these are written as character references.
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#9;"; break;
            default: out += c;
        }
    }
}

[[noreturn]] void Refuse(const std::string& what) { throw DomError(XML_ERR_INTERNAL_ERROR, what); }

}  // namespace

FileWriter::FileWriter(const std::filesystem::path& path) : file_(std::make_unique<detail::ReplacingFile>(path)) {
    buffer_.reserve(kFlushSize + 4096);
}

// Defined here because unique_ptr needs the complete ReplacingFile to delete it.
FileWriter::~FileWriter() = default;

bool FileWriter::IsXmlText(std::string_view text) {
    // Uses the same check as Text and Attribute, so the answer agrees with what they accept.
    try {
        detail::RequireXmlText(text);
        return true;
    } catch (const DomError&) {
        return false;
    }
}

bool FileWriter::IsName(std::string_view name) {
    try {
        detail::RequireName(name);
        return true;
    } catch (const DomError&) {
        return false;
    }
}

void FileWriter::Declaration() { buffer_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

void FileWriter::ProcessingInstruction(std::string_view target, std::string_view data) {
    detail::RequireName(target);
    detail::RequireInstructionData(data);
    CloseStartTag();
    buffer_ += "<?";
    buffer_ += target;
    if (!data.empty()) {
        buffer_ += ' ';
        buffer_ += data;
    }
    buffer_ += "?>";
    AfterTopLevelNode();
}

void FileWriter::Comment(std::string_view text) {
    detail::RequireCommentText(text);
    CloseStartTag();
    buffer_ += "<!--";
    buffer_ += text;
    buffer_ += "-->";
    AfterTopLevelNode();
}

void FileWriter::StartElement(std::string_view name) {
    detail::RequireName(name);
    CloseStartTag();
    buffer_ += '<';
    buffer_ += name;
    open_.emplace_back(name);
    startTagOpen_ = true;
}

void FileWriter::Attribute(std::string_view name, std::string_view value) {
    if (!startTagOpen_) Refuse("an attribute needs the start of its element");
    detail::RequireName(name);
    detail::RequireXmlText(value);
    buffer_ += ' ';
    buffer_ += name;
    buffer_ += "=\"";
    AppendEscapedAttribute(buffer_, value);
    buffer_ += '"';
}

void FileWriter::Text(std::string_view text) {
    if (open_.empty()) Refuse("text outside the root element");
    detail::RequireXmlText(text);
    CloseStartTag();  // even an empty text is content: "<a></a>"
    AppendEscapedText(buffer_, text);
    if (buffer_.size() >= kFlushSize) Flush();
}

void FileWriter::EndElement() {
    if (open_.empty()) Refuse("no element to end");
    if (startTagOpen_) {
        buffer_ += "/>";
        startTagOpen_ = false;
    } else {
        buffer_ += "</";
        buffer_ += open_.back();
        buffer_ += '>';
    }
    open_.pop_back();
    // Asked after the pop, so the root's end gets a line end and inner elements get none.
    if (open_.empty()) AfterTopLevelNode();
}

void FileWriter::Commit() {
    if (!open_.empty()) Refuse("an element is not ended");
    Flush();
    file_->Commit();
}

void FileWriter::CloseStartTag() {
    if (!startTagOpen_) return;
    buffer_ += '>';
    startTagOpen_ = false;
}

void FileWriter::AfterTopLevelNode() {
    if (open_.empty()) buffer_ += '\n';
}

void FileWriter::Flush() {
    file_->Write(buffer_);
    buffer_.clear();
}

}  // namespace xml
