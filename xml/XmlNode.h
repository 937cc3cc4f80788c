// A handle on one node of a Document: elements, texts, comments, processing instructions,
// attributes and fragments. It does not own the node; the Document does, and a handle is
// valid while its node is in (or was created by) a living document and not removed.
//
//   for (xml::Node item : root.SelectNodes("Criteria/Item"))
//       if (item.Attribute("Tag") == tag) item.SetText(value);   // "&" and "<" stay text
//
// A query that finds nothing and a child walk past the end give a null handle (false).
// Appending a node of another document appends a deep copy; appending a fragment moves its
// children; appending a placed node moves it. Refused operations throw DomError.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

namespace xml {

enum class NodeType { Element, Text, CData, Comment, ProcessingInstruction, Attribute, Fragment, Document, Other };

class Node {
public:
    Node() = default;
    explicit Node(xmlNodePtr node) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Node& other) const = default;
    xmlNodePtr raw() const { return node_; }

    NodeType Type() const;
    // Element or attribute name, processing-instruction target; empty for other nodes.
    std::string Name() const;

    // The concatenated text content, untyped.
    std::string Text() const;
    // An element's children are replaced by one text node holding text as it stands; other
    // nodes take it as their content.
    void SetText(std::string_view text);

    // Attributes of an element; a missing attribute reads as empty.
    bool HasAttribute(std::string_view name) const;
    std::string Attribute(std::string_view name) const;
    void SetAttribute(std::string_view name, std::string_view value);
    void RemoveAttribute(std::string_view name);

    Node Parent() const;
    Node FirstChild() const;
    Node LastChild() const;
    Node NextSibling() const;
    Node PreviousSibling() const;
    // Children of one type, in order (for instance the element children of a report row).
    std::vector<Node> Children(NodeType type) const;
    // Element children with that name.
    std::vector<Node> ChildElements(std::string_view name) const;

    // Returns the node now in the tree (the copy when it came from another document; for a
    // fragment, this node's new last child). See the class note.
    Node AppendChild(Node child);
    Node InsertBefore(Node child, Node reference);
    // A deep (or shallow) copy owned by the same document, not yet placed.
    Node Clone(bool deep = true) const;
    // Takes the node (and its subtree) out of the tree and frees it; the handle dies with it.
    void Remove();

    // XPath 1.0, relative to this node ("/" and "//" start at the document). Texts placed into
    // an expression must go through XPathLiteral.
    Node SelectSingleNode(std::string_view xpath) const;
    std::vector<Node> SelectNodes(std::string_view xpath) const;

private:
    xmlNodePtr node_ = nullptr;
};

// The XPath 1.0 literal for text: quoted with ' or ", or built with concat() when it holds both.
std::string XPathLiteral(std::string_view text);

}  // namespace xml
