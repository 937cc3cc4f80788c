#include "core/DcmElemList.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint16_t kPixelDataGroup = 0x7FE0;
constexpr uint16_t kPixelDataElement = 0x0010;

// Bytes of the generated group-length element: an 8-byte header and a 4-byte value.
constexpr int32_t kGroupLengthElemBytes = 12;

bool IsPixelData(const DcmElem& elem) {
    return elem.group == kPixelDataGroup && elem.element == kPixelDataElement;
}

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItemElement = 0xE000;

// Bytes one item adds to its sequence element as the data-set codec writes it: its own total
// plus the item header and item delimiter; for pixel data only its fragment, an 8-byte item
// header and the bytes (the fragment list's group-length element is never written).
uint32_t ItemBytes(const DcmElem& owner, DcmElemList& item) {
    if (IsPixelData(owner)) {
        const DcmElem* fragment = item.FindElem(kItemGroup, kItemElement);
        return fragment != nullptr ? 8 + fragment->length : 0;
    }
    return static_cast<uint32_t>(item.GetTotalLength()) + 16;
}

// The explicit-VR extra an item adds: none for pixel fragments, which carry no VR.
uint32_t ItemExtra(const DcmElem& owner, const DcmElemList& item) {
    return IsPixelData(owner) ? 0 : static_cast<uint32_t>(item.GetExplicitExtra());
}

// The element's own explicit-VR extra: 4 for the long header, none for items and delimiters.
uint32_t OwnExtra(const DcmElem& elem) {
    if (elem.group == kItemGroup) return 0;
    return DcmIsLongFormVR(DcmElemEffectiveVR(elem)) ? 4 : 0;
}

// Binary min-heap over a vector: slot i has its children at 2i + 1 and 2i + 2.
template <typename T>
T** Slot(std::vector<T*>& heap, uint32_t i) { return &heap[i]; }
template <typename T>
uint32_t Count(const std::vector<T*>& heap) { return static_cast<uint32_t>(heap.size()); }
template <typename T>
bool Append(std::vector<T*>& heap, T* entry) {
    try {
        heap.push_back(entry);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
template <typename T>
void DropLast(std::vector<T*>& heap) { heap.pop_back(); }

template <typename Heap, typename T, typename Less>
bool HeapPush(Heap& heap, T* entry, Less less) {
    if (!Append(heap, entry)) return false;
    uint32_t i = Count(heap) - 1;
    while (i > 0) {
        const uint32_t parent = (i - 1) / 2;
        T** child = Slot(heap, i);
        T** up = Slot(heap, parent);
        if (!less(**child, **up)) break;
        std::swap(*child, *up);
        i = parent;
    }
    return true;
}

template <typename T, typename Heap, typename Less>
T* HeapPop(Heap& heap, Less less) {
    const uint32_t count = Count(heap);
    if (count == 0) return nullptr;
    T* top = *Slot(heap, 0);
    T* last = *Slot(heap, count - 1);
    DropLast(heap);
    const uint32_t n = count - 1;
    if (n == 0) return top;
    *Slot(heap, 0) = last;
    uint32_t i = 0;
    for (;;) {
        const uint32_t left = 2 * i + 1;
        if (left >= n) break;
        uint32_t smallest = left;
        T** leftSlot = Slot(heap, left);
        if (left + 1 < n) {
            T** rightSlot = Slot(heap, left + 1);
            if (less(**rightSlot, **leftSlot)) smallest = left + 1;
        }
        T** smallSlot = Slot(heap, smallest);
        T** here = Slot(heap, i);
        if (!less(**smallSlot, **here)) break;
        std::swap(*smallSlot, *here);
        i = smallest;
    }
    return top;
}

bool ElemLess(const DcmElem& a, const DcmElem& b) { return a.TagLess(b); }

}  // namespace

DcmElemBooking DcmBookElem(const DcmElem& elem) {
    DcmElemBooking booking;
    booking.length = elem.length + 8 + (elem.length & 1u);
    booking.explicitExtra = OwnExtra(elem);
    if (elem.items != nullptr) {
        for (auto* node = elem.items->Head(); node != nullptr; node = node->next) {
            booking.length += ItemBytes(elem, *node->value);
            booking.explicitExtra += ItemExtra(elem, *node->value);
        }
        booking.length += 8;  // sequence delimiter
    }
    return booking;
}

// ---- DcmGroup ----

DcmGroup::~DcmGroup() {
    for (DcmElem* elem : heap) delete elem;
}

int DcmGroup::Push(DcmElem* elem) {
    if (elem == nullptr || elem->group != group) return 0;
    if (!HeapPush(heap, elem, ElemLess)) return 0;
    const DcmElemBooking booking = DcmBookElem(*elem);
    groupLength += booking.length;
    explicitExtra += booking.explicitExtra;
    return 1;
}

DcmElem* DcmGroup::Pop() {
    DcmElem* elem = HeapPop<DcmElem>(heap, ElemLess);
    if (elem != nullptr) {
        const DcmElemBooking booking = DcmBookElem(*elem);
        groupLength -= booking.length;
        explicitExtra -= booking.explicitExtra;
    }
    return elem;
}

// ---- DcmElemList ----

DcmElemList::DcmElemList() = default;

DcmElemList::~DcmElemList() {
    DcmElemList::Reset();
    // Groups still collected in input mode (only when the heap could not take them).
    for (auto* node = inputGroups.Head(); node != nullptr; node = node->next) delete node->value;
    inputGroups.RemoveAll();
    for (auto* node = Head(); node != nullptr; node = node->next) delete node->value;
    RemoveAll();
    delete currentOutputGroup;
}

int DcmElemList::Push(DcmElem* elem) {
    if (outputMode != 0 || elem == nullptr) return 0;
    if (elem->length == 0xFFFFFFFFu) elem->length = 0;
    if (elem->element == 0) {
        // Group lengths are generated; a pushed one only asks for its group's, when the list
        // keeps the pushed ones only.
        const uint16_t lengthGroup = elem->group;
        delete elem;
        if (pushedLengthsOnly_ && !WantsGroupLength(lengthGroup)) {
            try {
                pushedLengthGroups_.push_back(lengthGroup);
            } catch (const std::bad_alloc&) {
                return 0;
            }
            // A group already collected now goes out with its length element.
            if (groupIndex_.count(lengthGroup) != 0) totalLength += kGroupLengthElemBytes;
        }
        return 1;
    }

    DcmGroup* group = nullptr;
    if (currentInputGroup != nullptr && currentInputGroup->group == elem->group) {
        group = currentInputGroup;
    } else if (auto found = groupIndex_.find(elem->group); found != groupIndex_.end()) {
        group = found->second;
    }

    if (group == nullptr) {
        auto* created = new (std::nothrow) DcmGroup(elem->group);
        if (created == nullptr) return 0;
        if (created->Push(elem) == 0) {
            delete created;
            return 0;
        }
        bool indexed = false;
        try {
            groupIndex_.emplace(created->group, created);
            indexed = true;
        } catch (const std::bad_alloc&) {
        }
        if (!indexed || !inputGroups.Add(created)) {
            if (indexed) groupIndex_.erase(created->group);
            created->heap.clear();  // give the element back to the caller
            delete created;
            return 0;
        }
        if (WantsGroupLength(created->group)) totalLength += kGroupLengthElemBytes;
        group = created;
    } else if (group->Push(elem) == 0) {
        return 0;
    }

    const DcmElemBooking booking = DcmBookElem(*elem);
    totalLength += static_cast<int32_t>(booking.length);
    explicitExtra += static_cast<int32_t>(booking.explicitExtra);
    currentInputGroup = group;
    lastPushed = elem;
    return 1;
}

int DcmElemList::AddSequenceItem(DcmElemList* item) {
    if (outputMode != 0 || lastPushed == nullptr || item == nullptr || currentInputGroup == nullptr) return 0;
    const bool first = lastPushed->items == nullptr;
    const uint32_t ownExtraBefore = OwnExtra(*lastPushed);
    if (!lastPushed->AddItem(item)) return 0;
    if (first) {
        currentInputGroup->groupLength += 8;  // sequence delimiter
        totalLength += 8;
        // With items the element goes out as SQ (or OB pixel data): its header may grow.
        const uint32_t ownExtraAfter = OwnExtra(*lastPushed);
        currentInputGroup->explicitExtra += ownExtraAfter - ownExtraBefore;
        explicitExtra += static_cast<int32_t>(ownExtraAfter) - static_cast<int32_t>(ownExtraBefore);
    }
    const uint32_t bytes = ItemBytes(*lastPushed, *item);
    const uint32_t extra = ItemExtra(*lastPushed, *item);
    currentInputGroup->groupLength += bytes;
    currentInputGroup->explicitExtra += extra;
    totalLength += static_cast<int32_t>(bytes);
    explicitExtra += static_cast<int32_t>(extra);
    return 1;
}

bool DcmElemList::StartOutput() {
    if (inputGroups.GetCount() == 0) return false;
    std::vector<DcmGroup*> groups;
    try {
        groups.reserve(inputGroups.GetCount());
    } catch (const std::bad_alloc&) {
        return false;  // stays in input mode; the groups stay where they are
    }
    for (auto* node = inputGroups.Head(); node != nullptr; node = node->next) groups.push_back(node->value);
    std::sort(groups.begin(), groups.end(), [](const DcmGroup* a, const DcmGroup* b) { return a->group < b->group; });
    inputGroups.RemoveAll();
    groupIndex_.clear();
    for (DcmGroup* group : groups) {
        if (!Add(group)) {
            // Out of memory: the group cannot be read out; drop it with its elements and take
            // its bytes off the totals so they stay consistent.
            totalLength -= static_cast<int32_t>(group->groupLength) +
                           (WantsGroupLength(group->group) ? kGroupLengthElemBytes : 0);
            explicitExtra -= static_cast<int32_t>(group->explicitExtra);
            delete group;
        }
    }
    currentInputGroup = nullptr;
    outputMode = 1;
    return true;
}

DcmGroup* DcmElemList::PopGroupHeap() {
    if (GetCount() == 0) return nullptr;
    DcmGroup* first = *GetAt(0);
    RemoveAt(0);
    return first;
}

DcmElem* DcmElemList::Pop() {
    if (outputMode == 0 && !StartOutput()) return nullptr;
    for (;;) {
        if (currentOutputGroup != nullptr) {
            DcmElem* elem = currentOutputGroup->Pop();
            if (elem != nullptr) {
                const DcmElemBooking booking = DcmBookElem(*elem);
                totalLength -= static_cast<int32_t>(booking.length);
                explicitExtra -= static_cast<int32_t>(booking.explicitExtra);
                if (elem == lastPushed) lastPushed = nullptr;
                return elem;
            }
            delete currentOutputGroup;
            currentOutputGroup = nullptr;
        }
        DcmGroup* next = PopGroupHeap();
        if (next == nullptr) {
            outputMode = 0;
            currentInputGroup = nullptr;
            lastPushed = nullptr;
            return nullptr;
        }
        currentOutputGroup = next;
        if (!WantsGroupLength(next->group)) continue;
        totalLength -= kGroupLengthElemBytes;
        auto* lengthElem = new (std::nothrow) DcmElem(next->group, 0x0000, 4, true);
        if (lengthElem == nullptr || lengthElem->value == nullptr) {
            delete lengthElem;  // out of memory: the group goes out without its length
            continue;
        }
        uint32_t groupLength = next->groupLength;
        if (explicitGroupLengths != 0) groupLength += next->explicitExtra;
        std::memcpy(lengthElem->value, &groupLength, sizeof groupLength);
        lengthElem->vr = DcmVRCode('U', 'L');
        next->groupLengthElem = lengthElem;
        return lengthElem;
    }
}

int DcmElemList::KeepPushedGroupLengthsOnly() {
    if (outputMode != 0 || totalLength != 0 || inputGroups.GetCount() != 0) return 0;
    pushedLengthsOnly_ = true;
    return 1;
}

bool DcmElemList::WantsGroupLength(uint16_t group) const {
    return !pushedLengthsOnly_ ||
           std::find(pushedLengthGroups_.begin(), pushedLengthGroups_.end(), group) != pushedLengthGroups_.end();
}

int DcmElemList::Reset() {
    while (DcmElem* elem = Pop()) delete elem;
    return 1;
}

DcmElem* DcmElemList::FindElem(uint16_t group, uint16_t element) {
    for (auto* node = inputGroups.Head(); node != nullptr; node = node->next) {
        if (node->value->group != group) continue;
        for (DcmElem* slot : node->value->heap) {
            if (slot->element == element) return slot;
        }
        return nullptr;
    }
    return nullptr;
}
