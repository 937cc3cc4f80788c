// An XML document: create, load, query, edit and save.
//
//   xml::Document doc;
//   doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
//   xml::Node root = doc.AppendChild(doc.CreateElement("Report"));
//   root.AppendChild(doc.CreateText("\n"));
//   doc.Save(path);                                   // DomError when it cannot be written
//
// Loading keeps blank text nodes, reads no network, no external entities and no DTD; a file
// that is missing or not well formed makes Load return false and leaves an empty document.
// Saving writes the tree as it stands (no re-indenting), through a temporary file in the
// target's folder renamed over the target. An "xml" processing instruction appended to the
// document is not a node: it sets the declaration that Save writes.
//
// A document belongs to one thread at a time; it may be handed over whole (it is movable).
#pragma once

#include <libxml/tree.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlNode.h"

namespace xml {

class Document {
public:
    Document();  // new and empty
    ~Document();
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Takes ownership of a document built by libxml2 or libxslt (not null).
    static Document Adopt(xmlDocPtr doc);

    bool Load(const std::filesystem::path& path);
    bool LoadText(std::string_view text);
    void Save(const std::filesystem::path& path) const;
    // The document as Save writes it.
    std::string ToString() const;

    Node Root() const;  // the root element, or null
    Node AsNode() const { return Node(reinterpret_cast<xmlNodePtr>(doc_)); }

    Node CreateElement(std::string_view name);
    Node CreateText(std::string_view text);
    Node CreateComment(std::string_view text);
    Node CreateProcessingInstruction(std::string_view target, std::string_view data);
    Node CreateFragment();

    // At document level: the root element (one only), comments and processing instructions.
    // Returns the placed node; null for the "xml" instruction, which sets the declaration.
    Node AppendChild(Node child);
    Node InsertBefore(Node child, Node reference) { return AsNode().InsertBefore(child, reference); }

    Node SelectSingleNode(std::string_view xpath) const { return AsNode().SelectSingleNode(xpath); }
    std::vector<Node> SelectNodes(std::string_view xpath) const { return AsNode().SelectNodes(xpath); }

    xmlDocPtr raw() const { return doc_; }

private:
    explicit Document(xmlDocPtr doc);
    void Replace(xmlDocPtr doc);

    xmlDocPtr doc_ = nullptr;
};

}  // namespace xml
