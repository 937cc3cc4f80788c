// The places of PDUs let go as they were fed, kept as ascending, disjoint [first, end) ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <utility>

using DroppedPlaces = std::deque<std::pair<int32_t, int32_t>>;

// `place`, or the end of the range let go that holds it: the place of the next PDU still in the
// list from there.
inline int32_t PastDropped(const DroppedPlaces& dropped, int32_t place) {
    const auto range = std::upper_bound(dropped.begin(), dropped.end(), place,
                                        [](int32_t p, const std::pair<int32_t, int32_t>& r) { return p < r.first; });
    if (range != dropped.begin() && place < std::prev(range)->second) return std::prev(range)->second;
    return place;
}
