// The core's doubly linked list with a cached cursor, so a front-to-back walk by index
// costs one step per call. Used for value types (T stored in the node) and pointers.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

template <typename T>
class DcmList {
public:
    struct Node {
        T value;
        Node* prev = nullptr;
        Node* next = nullptr;
    };

    DcmList() = default;
    DcmList(const DcmList&) = delete;
    DcmList& operator=(const DcmList&) = delete;
    virtual ~DcmList() {
        if (ownsNodes == 1) {
            while (count_ > 0) RemoveAt(0);
        }
    }

    // Pointer to the value at index, or null when index >= count.
    T* GetAt(uint32_t index) {
        Node* node = Find(index);
        return node ? &node->value : nullptr;
    }
    const T* GetAt(uint32_t index) const { return const_cast<DcmList*>(this)->GetAt(index); }

    // Appends a copy of value at the tail; the cursor stays. Returns false when the node
    // could not be allocated.
    bool Add(const T& value) {
        Node* node = new (std::nothrow) Node{value, tail_, nullptr};
        if (node == nullptr) return false;
        Link(node);
        return true;
    }
    bool Add(T&& value) {
        Node* node = new (std::nothrow) Node{std::move(value), tail_, nullptr};
        if (node == nullptr) return false;
        Link(node);
        return true;
    }

    // 1 when a node was removed, 0 when index >= count. Always clears the cursor. For a
    // pointer list only the node is freed, never the object it points to.
    int RemoveAt(uint32_t index) {
        cursor_ = nullptr;
        cursorIndex_ = 0;
        if (index >= count_) return 0;
        Node* node = Walk(index);
        if (node->prev) node->prev->next = node->next; else head_ = node->next;
        if (node->next) node->next->prev = node->prev; else tail_ = node->prev;
        delete node;
        --count_;
        return 1;
    }

    uint32_t GetCount() const { return count_; }
    uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Node* Head() const { return head_; }
    Node* Tail() const { return tail_; }

    // Cursor state (for tests and diagnostics).
    const Node* Cursor() const { return cursor_; }
    int32_t CursorIndex() const { return cursorIndex_; }

    // Removes every node regardless of the owns flag.
    void RemoveAll() {
        while (count_ > 0) RemoveAt(0);
    }

    // 1 after construction; only when 1 does the destructor free the nodes.
    int32_t ownsNodes = 1;

private:
    void Link(Node* node) {
        if (tail_) tail_->next = node; else head_ = node;
        tail_ = node;
        ++count_;
    }

    Node* Walk(uint32_t index) const {
        Node* node;
        if (index < count_ / 2) {
            node = head_;
            for (uint32_t i = 0; i < index; ++i) node = node->next;
        } else {
            node = tail_;
            for (uint32_t i = 0; i < count_ - index - 1; ++i) node = node->prev;
        }
        return node;
    }

    Node* Find(uint32_t index) {
        if (index >= count_) return nullptr;
        if (cursor_ != nullptr && static_cast<int64_t>(index) == static_cast<int64_t>(cursorIndex_) + 1) {
            cursor_ = cursor_->next;
            cursorIndex_ = static_cast<int32_t>(index);
            return cursor_;
        }
        cursor_ = Walk(index);
        cursorIndex_ = static_cast<int32_t>(index);
        return cursor_;
    }

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* cursor_ = nullptr;
    int32_t cursorIndex_ = 0;
    uint32_t count_ = 0;
};
