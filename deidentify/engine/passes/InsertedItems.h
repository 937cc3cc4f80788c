// The items an insert rule gives a sequence it inserts, written in the rule's value: items
// separated by "\", the elements of an item by "|", each element as its eight-digit tag, "=" and
// its value (one value; the element's VR comes from the dictionary).
//
//   ParseInsertedItems("00080100=113100|00080102=DCM\\00080100=113110|00080102=DCM")
//       // two items of two elements each, in tag order
//   ParseInsertedItems("0008010=1")   // nothing: no item can be read
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using InsertedItem = std::vector<std::pair<uint32_t, std::string>>;

// The items in order, the elements of each in ascending tag order; nothing when the text is
// empty, an element is not "ggggeeee=value", or a tag stands twice in one item.
std::optional<std::vector<InsertedItem>> ParseInsertedItems(std::string_view text);
