/*
 * Reads and edits a libxml2 tree through handles that hold a bare node pointer. Appending and
 * inserting go through Place, which unpacks fragments, then PlaceOne, which checks the position
 * and copies or unlinks the node, and finally Link, which writes the parent and sibling pointers.
 * Texts and attribute names are checked before the tree is touched, so a refused one leaves it as
 * it was. An ErrorSink on the stack gathers what libxml2 reports during an operation and supplies
 * the text of the DomError. Queries take node pointers out of the XPath result, so their handles
 * refer to the live tree.
 */
#include "xml/XmlNode.h"

#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

#include "xml/DomError.h"
#include "xml/FloatingNodes.h"
#include "xml/XmlLibrary.h"
#include "xml/XmlText.h"

namespace xml {
namespace {

// The pointer is borrowed from s and dies with it, so a temporary string passed here serves just
// the call it appears in.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Takes over a string that libxml2 allocated: copies it, then releases it with xmlFree. Null
// becomes an empty string, so callers cannot tell a missing value from an empty one.
std::string TakeString(xmlChar* text) {
    if (text == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return out;
}

// For calls that break a rule of this layer; no libxml2 report is added to the text.
[[noreturn]] void Refuse(const std::string& text) { throw DomError(XML_ERR_INTERNAL_ERROR, text); }

bool IsContainer(xmlNodePtr node) {
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_FRAG_NODE ||
           node->type == XML_DOCUMENT_NODE;
}

// Climbs the parent links from node, which counts as its own ancestor. PlaceOne uses it to stop a
// move that would close a loop, such as placing an element under its own grandchild.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
    for (xmlNodePtr p = node; p != nullptr; p = p->parent)
        if (p == candidate) return true;
    return false;
}

// Judges the kinds of the two nodes and, at document level, whether a root element is there
// already. It runs before the child is copied or unlinked, so a refused node stays where it was.
void CheckPlacement(xmlNodePtr parent, xmlNodePtr child) {
    switch (child->type) {
        case XML_ELEMENT_NODE:
            if (parent->type == XML_DOCUMENT_NODE &&
                xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent)) != nullptr)
                Refuse("the document already has a root element");
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
            // Blank text is refused as well, since the kind of node decides and not its content.
            if (parent->type == XML_DOCUMENT_NODE) Refuse("text cannot stand at document level");
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            break;
        default:
            // Attributes, documents and DTDs end here; an attribute enters a tree through
            // SetAttribute instead.
            Refuse("this kind of node cannot be placed as a child");
    }
}

// Links node under parent before reference (at the end when null). xmlAddChild is not used
// because it merges neighbouring text nodes and frees the one appended.
void Link(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr reference) {
    // The caller must have unlinked the node and brought it into parent's document: its old
    // neighbours and its doc field are not touched here.
    node->parent = parent;
    if (reference != nullptr) {
        node->next = reference;
        node->prev = reference->prev;
        // Without an earlier sibling the node becomes the first child, so the parent's own pointer
        // has to change.
        if (reference->prev != nullptr)
            reference->prev->next = node;
        else
            parent->children = node;
        reference->prev = node;
    } else {
        node->next = nullptr;
        node->prev = parent->last;
        if (parent->last != nullptr)
            parent->last->next = node;
        else
            parent->children = node;
        parent->last = node;
    }
}

// Moves a node of the same document and copies one of another, because a libxml2 node is tied to
// the document it belongs to. The result is the node that ended up in the tree, so after a copy it
// differs from child.
xmlNodePtr PlaceOne(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference) {
    CheckPlacement(parent, child);
    if (child->doc != parent->doc) {
        detail::ErrorSink sink;
        xmlNodePtr copy = xmlDocCopyNode(child, parent->doc, 1);
        if (copy == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot copy the node into the document");
        child = copy;
    } else {
        if (IsAncestorOrSelf(child, parent)) Refuse("a node cannot be placed inside itself");
        // Inserting a node before itself changes nothing. Going on would make it its own next
        // sibling, and a walk along the siblings would never end.
        if (child == reference) return child;
        if (child->parent != nullptr) xmlUnlinkNode(child);
        // Clone registers its copy with TrackFloating; this is the matching call for a node that
        // now gets a parent.
        detail::ForgetFloating(child);
    }
    Link(parent, child, reference);
    return child;
}

xmlNodePtr Place(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference) {
    if (parent == nullptr || child == nullptr) Refuse("no node");
    if (!IsContainer(parent)) Refuse("this node cannot hold children");
    // Link rewires the reference's neighbours, so a reference from elsewhere would tie two sibling
    // lists together.
    if (reference != nullptr && reference->parent != parent) Refuse("the reference node is not a child of this node");
    if (child->type != XML_DOCUMENT_FRAG_NODE) return PlaceOne(parent, child, reference);
    xmlNodePtr last = nullptr;
    for (xmlNodePtr c = child->children; c != nullptr;) {
        // Moving c rewrites its next pointer, so the following child is remembered first. The
        // reference stays the same throughout, which keeps the order: a and b placed before r give
        // a, b, r.
        xmlNodePtr next = c->next;
        last = PlaceOne(parent, c, reference);
        c = next;
    }
    // The children of a fragment in the same document have moved away, so it ends up empty; a
    // fragment of another document was copied from and keeps its children.
    if (child->doc == parent->doc) child->children = child->last = nullptr;
    // Null for an empty fragment, which callers receive as a null handle.
    return last;
}

}  // namespace

// A null handle reads as Other, so callers can compare the type without testing the handle first.
// DTDs and entity references fall under Other too.
NodeType Node::Type() const {
    if (node_ == nullptr) return NodeType::Other;
    switch (node_->type) {
        case XML_ELEMENT_NODE: return NodeType::Element;
        case XML_TEXT_NODE: return NodeType::Text;
        case XML_CDATA_SECTION_NODE: return NodeType::CData;
        case XML_COMMENT_NODE: return NodeType::Comment;
        case XML_PI_NODE: return NodeType::ProcessingInstruction;
        case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
        case XML_DOCUMENT_FRAG_NODE: return NodeType::Fragment;
        case XML_DOCUMENT_NODE: return NodeType::Document;
        default: return NodeType::Other;
    }
}

std::string Node::Name() const {
    if (node_ == nullptr || node_->name == nullptr) return {};
    const NodeType type = Type();
    // libxml2 gives texts and comments fixed internal names such as "text", which do not come from
    // the XML.
    if (type != NodeType::Element && type != NodeType::Attribute && type != NodeType::ProcessingInstruction) return {};
    std::string name(reinterpret_cast<const char*>(node_->name));
    // Prefix and local name are stored apart: prefix "p" and name "item" give "p:item".
    if (node_->ns != nullptr && node_->ns->prefix != nullptr && type != NodeType::ProcessingInstruction)
        name = std::string(reinterpret_cast<const char*>(node_->ns->prefix)) + ":" + name;
    return name;
}

std::string Node::Text() const {
    if (node_ == nullptr) return {};
    return TakeString(xmlNodeGetContent(node_));
}

void Node::SetText(std::string_view text) {
    if (node_ == nullptr) Refuse("no node");
    const std::string copy(text);
    // What a text may not hold depends on the kind of node, so the check is chosen by type and
    // comes before any change.
    if (node_->type == XML_COMMENT_NODE)
        detail::RequireCommentText(copy);
    else if (node_->type == XML_PI_NODE)
        detail::RequireInstructionData(copy);
    else
        detail::RequireXmlText(copy);
    detail::ErrorSink sink;
    if (node_->type == XML_ELEMENT_NODE || node_->type == XML_DOCUMENT_FRAG_NODE) {
        // As a text node, so "&" and "<" stay characters instead of being read as markup.
        xmlNodePtr textNode = xmlNewDocTextLen(node_->doc, X(copy), static_cast<int>(copy.size()));
        if (textNode == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create a text node");
        // The new text node exists before the old children go, so a failed allocation leaves the
        // element intact. Handles to the old children, or to anything below them, are dead
        // afterwards.
        xmlNodePtr old = node_->children;
        node_->children = node_->last = nullptr;
        for (xmlNodePtr c = old; c != nullptr; c = c->next) c->parent = nullptr;
        xmlFreeNodeList(old);
        Link(node_, textNode, nullptr);
    } else if (node_->type == XML_ATTRIBUTE_NODE) {
        xmlNodePtr owner = node_->parent;
        if (owner == nullptr) Refuse("the attribute belongs to no element");
        if (xmlSetProp(owner, node_->name, X(copy)) == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot set the attribute");
    } else if (node_->type == XML_DOCUMENT_NODE) {
        Refuse("a document takes no text");
    } else {
        // Texts, CDATA sections, comments and instructions keep their content as a plain string,
        // so nothing is read as markup here either.
        xmlNodeSetContentLen(node_, X(copy), static_cast<int>(copy.size()));
    }
}

// Tells an attribute with an empty value from a missing one, as Attribute gives an empty string
// for both.
bool Node::HasAttribute(std::string_view name) const {
    if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return false;
    return xmlHasProp(node_, X(std::string(name))) != nullptr;
}

std::string Node::Attribute(std::string_view name) const {
    if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return {};
    return TakeString(xmlGetProp(node_, X(std::string(name))));
}

void Node::SetAttribute(std::string_view name, std::string_view value) {
    if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) Refuse("attributes belong to elements");
    const std::string n(name);
    const std::string v(value);
    detail::RequireName(n);
    detail::RequireXmlText(v);
    detail::ErrorSink sink;
    // xmlSetProp stores the value as text (no entity references are read from it).
    if (xmlSetProp(node_, X(n), X(v)) == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot set attribute " + n);
}

// Does nothing on a null handle, a node that is no element or a missing attribute, whereas
// SetAttribute refuses the first two.
void Node::RemoveAttribute(std::string_view name) {
    if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return;
    if (xmlAttrPtr attr = xmlHasProp(node_, X(std::string(name)))) xmlRemoveProp(attr);
}

Node Node::Parent() const {
    if (node_ == nullptr || node_->parent == nullptr) return {};
    return Node(node_->parent);
}
// libxml2 keeps an attribute's value as text nodes below it; they are hidden here so that a walk
// does not take them for children.
Node Node::FirstChild() const { return node_ != nullptr && node_->type != XML_ATTRIBUTE_NODE ? Node(node_->children) : Node(); }
Node Node::LastChild() const { return node_ != nullptr && node_->type != XML_ATTRIBUTE_NODE ? Node(node_->last) : Node(); }
// On an attribute, this and PreviousSibling step to the neighbouring attribute of the same
// element, as libxml2 chains them through the same fields.
Node Node::NextSibling() const { return node_ != nullptr ? Node(node_->next) : Node(); }
Node Node::PreviousSibling() const { return node_ != nullptr ? Node(node_->prev) : Node(); }

// The handles are collected before any is returned, so a caller may move or remove one while
// looping over the result.
std::vector<Node> Node::Children(NodeType type) const {
    std::vector<Node> out;
    for (Node c = FirstChild(); c; c = c.NextSibling())
        if (c.Type() == type) out.push_back(c);
    return out;
}

// Compares with the name as Name builds it, so an element written as "p:item" is found by "p:item"
// and not by "item".
std::vector<Node> Node::ChildElements(std::string_view name) const {
    std::vector<Node> out;
    for (Node c = FirstChild(); c; c = c.NextSibling())
        if (c.Type() == NodeType::Element && c.Name() == name) out.push_back(c);
    return out;
}

Node Node::AppendChild(Node child) { return Node(Place(node_, child.node_, nullptr)); }

// A null reference appends at the end, just as AppendChild does.
Node Node::InsertBefore(Node child, Node reference) { return Node(Place(node_, child.node_, reference.node_)); }

Node Node::Clone(bool deep) const {
    if (node_ == nullptr) Refuse("no node");
    if (node_->type == XML_DOCUMENT_NODE) Refuse("clone a document by saving and loading it");
    detail::ErrorSink sink;
    // libxml2 takes 1 for a full copy and 2 for the node with its attributes and namespaces but
    // without its children.
    xmlNodePtr copy = xmlDocCopyNode(node_, node_->doc, deep ? 1 : 2);
    if (copy == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot copy the node");
    detail::TrackFloating(copy);
    return Node(copy);
}

// Just this handle is cleared. Copies of it, and handles to nodes below it, keep pointing at freed
// memory and must not be used again.
void Node::Remove() {
    if (node_ == nullptr || node_->type == XML_DOCUMENT_NODE) return;
    detail::ForgetFloating(node_);
    if (node_->type == XML_ATTRIBUTE_NODE) {
        xmlRemoveProp(reinterpret_cast<xmlAttrPtr>(node_));
    } else {
        // xmlFreeNode leaves the neighbours' pointers alone, so the node has to be unlinked first.
        // For an attribute, xmlRemoveProp does both steps.
        xmlUnlinkNode(node_);
        xmlFreeNode(node_);
    }
    node_ = nullptr;
}

// No namespace prefixes are registered with the context, so an expression such as p:item fails to
// evaluate and ends in a DomError.
std::vector<Node> Node::SelectNodes(std::string_view xpath) const {
    if (node_ == nullptr) Refuse("no node");
    const std::string expression(xpath);
    detail::ErrorSink sink;
    xmlDocPtr doc = node_->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(node_) : node_->doc;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc),
                                                                            &xmlXPathFreeContext);
    if (!context) sink.Throw(XML_ERR_NO_MEMORY, "cannot create an XPath context");
    context->node = node_;
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(X(expression), context.get()), &xmlXPathFreeObject);
    if (!result) sink.Throw(XML_XPATH_EXPR_ERROR, "XPath expression failed: " + expression);
    // An expression such as count(item) evaluates well but gives a number, which holds no nodes to
    // return.
    if (result->type != XPATH_NODESET) throw DomError(XML_XPATH_INVALID_TYPE, "XPath expression gives no node set: " + expression);
    std::vector<Node> out;
    if (xmlNodeSetPtr set = result->nodesetval) {
        out.reserve(static_cast<size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i)
            // Namespace nodes are copies that die with the result.
            if (set->nodeTab[i] != nullptr && set->nodeTab[i]->type != XML_NAMESPACE_DECL) out.emplace_back(set->nodeTab[i]);
    }
    return out;
}

// The whole expression is evaluated and the first entry taken, so a broken expression throws while
// one without a match gives a null handle.
Node Node::SelectSingleNode(std::string_view xpath) const {
    std::vector<Node> nodes = SelectNodes(xpath);
    return nodes.empty() ? Node() : nodes.front();
}

// XPath 1.0 has no escape for a quote inside a literal, so the text is wrapped in the kind of
// quote it lacks: it's becomes "it's".
std::string XPathLiteral(std::string_view text) {
    if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
    if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
    // Both quote kinds: pieces without "'" in '...', each "'" as "'".
    std::string out = "concat(";
    // For a'b"c the first round finds the quote at 1 and adds 'a' and "'"; start is then 2 and the
    // rest follows, giving concat('a', "'", 'b"c').
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        const size_t quote = text.find('\'', start);
        const size_t end = quote == std::string_view::npos ? text.size() : quote;
        // Empty pieces are left out, as before a leading quote or between two in a row.
        if (end > start) {
            if (!first) out += ", ";
            out += "'" + std::string(text.substr(start, end - start)) + "'";
            first = false;
        }
        if (quote == std::string_view::npos) break;
        if (!first) out += ", ";
        out += "\"'\"";
        first = false;
        start = quote + 1;
    }
    // concat() needs two arguments at least; text holding both quotes always gives two.
    return out + ")";
}

}  // namespace xml
