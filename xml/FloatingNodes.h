// Nodes a document created that are not (yet) in its tree. libxml2 frees only what hangs in
// the tree, so the document keeps this list and frees what is still loose when it goes away.
#pragma once

#include <libxml/tree.h>

namespace xml::detail {

void TrackFloating(xmlNodePtr node);  // a new node of node->doc, not placed
void ForgetFloating(xmlNodePtr node);  // placed in a tree, or freed
void FreeFloating(xmlDocPtr doc);      // frees the loose nodes and the list

}  // namespace xml::detail
