// Elements in tag order: a data set or item whose elements stood out of order in the file is put
// in ascending tag order, as the standard writes them and other readers expect them (a reader
// that takes the order as given stops at the first element out of it).
//
//   std::string first;
//   if (SortElementsByTag(tree.head(), first) > 0) ...   // first: "00200010 before 00100010"
#pragma once

#include <cstddef>
#include <string>

#include "core/DcmElemNode.h"

// Sorts the list and the content of every item below it (not the fragments of encapsulated pixel
// data) by tag, keeping delimitation items last and elements of equal tags in their order. The
// number of lists that were out of order; first names the first pair met out of order (the
// earlier tag, "before", the later). Lists nested deeper than the reader reads are left as they
// are.
size_t SortElementsByTag(DcmElemNode*& head, std::string& first);
