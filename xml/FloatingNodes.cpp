/*
 * Keeps the unplaced nodes in a set hung on the document's _private field, made when the first
 * node is tracked, so forgetting or freeing on a document that never tracked one does nothing.
 */
#include "xml/FloatingNodes.h"

#include <unordered_set>

namespace xml::detail {
namespace {

using Set = std::unordered_set<xmlNodePtr>;

Set* SetOf(xmlDocPtr doc, bool create) {
    if (doc == nullptr) return nullptr;
    if (doc->_private == nullptr && create) doc->_private = new Set;
    return static_cast<Set*>(doc->_private);
}

}  // namespace

void TrackFloating(xmlNodePtr node) {
    if (node == nullptr) return;
    if (Set* set = SetOf(node->doc, true)) set->insert(node);
}

void ForgetFloating(xmlNodePtr node) {
    if (node == nullptr) return;
    if (Set* set = SetOf(node->doc, false)) set->erase(node);
}

void FreeFloating(xmlDocPtr doc) {
    Set* set = SetOf(doc, false);
    if (set == nullptr) return;
    for (xmlNodePtr node : *set) {
        // An attribute is an xmlAttr, a different struct from xmlNode, and needs its own free
        // function.
        if (node->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
        else
            xmlFreeNode(node);
    }
    delete set;
    doc->_private = nullptr;
}

}  // namespace xml::detail
