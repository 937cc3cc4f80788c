// An iterator over a container read by place, for containers whose entries are made when they
// are read (paged stores, records read back from a file) and so cannot hand out references: each
// step moves the place, and reading gives the container's `operator[]` at that place, by value.
#pragma once

#include <cstddef>
#include <iterator>

template <typename Container, typename Value, typename Category = std::forward_iterator_tag>
class PlaceIterator {
public:
    using iterator_category = Category;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    PlaceIterator() = default;
    PlaceIterator(const Container* container, size_t place) : container_(container), place_(place) {}
    Value operator*() const { return (*container_)[place_]; }
    PlaceIterator& operator++() {
        ++place_;
        return *this;
    }
    PlaceIterator operator++(int) {
        PlaceIterator before = *this;
        ++place_;
        return before;
    }
    bool operator==(const PlaceIterator& other) const { return place_ == other.place_; }

private:
    const Container* container_ = nullptr;
    size_t place_ = 0;
};
