// The core's in-memory DICOM object for building data: elements are pushed in any order and
// come out sorted by tag, each group led by a computed group-length element.
//
// Once output starts, the list itself holds the groups as a min-heap by group number; it is
// kept fully sorted (a sorted array is a valid heap), so the next group is always the first.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/DcmElem.h"
#include "core/DcmList.h"

// The elements of one group while they are collected: a binary min-heap by element number.
class DcmGroup {
public:
    explicit DcmGroup(uint16_t groupNumber) : group(groupNumber) {}
    ~DcmGroup();
    DcmGroup(const DcmGroup&) = delete;
    DcmGroup& operator=(const DcmGroup&) = delete;

    // 1 when taken (booked into the group's length and extra), 0 for an element of another
    // group or when memory ran out.
    int Push(DcmElem* elem);
    // The element with the smallest element number, its booking taken off; null when empty.
    DcmElem* Pop();
    bool Empty() const { return heap.empty(); }

    // Binary min-heap: slot i has its children at 2i + 1 and 2i + 2. A vector rather than a
    // linked list, so that a group of many thousand elements sorts in n log n.
    std::vector<DcmElem*> heap;
    uint16_t group = 0;
    uint32_t groupLength = 0;        // bytes of the elements in implicit VR
    uint32_t explicitExtra = 0;      // additional bytes in explicit VR
    DcmElem* groupLengthElem = nullptr;  // made when the group is read out (not owned)
};

// Bytes an element occupies: implicit-VR length and the explicit-VR extra, items included.
struct DcmElemBooking {
    uint32_t length = 0;
    uint32_t explicitExtra = 0;     // the element's own extra plus that of its items
};
DcmElemBooking DcmBookElem(const DcmElem& elem);

class DcmElemList : public DcmList<DcmGroup*> {
public:
    DcmElemList();
    // Starts output when needed, pops and destroys every element, frees the groups.
    ~DcmElemList() override;

    // 1 when the item was taken (it then belongs to the element pushed last), 0 in output
    // mode, when nothing has been pushed yet or when memory ran out.
    virtual int AddSequenceItem(DcmElemList* item);
    // 1 when taken (the element belongs to the list), 0 in output mode or when the new group
    // record cannot be made. A group-length element (element 0) is destroyed and reported
    // as taken: group lengths are always generated.
    virtual int Push(DcmElem* elem);
    // The next element in tag order, each group led by its group-length element; null at
    // the end (the list is then back in input mode and empty). The caller owns the result.
    virtual DcmElem* Pop();
    // Pops and destroys every remaining element; 1.
    virtual int Reset();

    // The pushed element of that tag, or null; finds nothing once output has started.
    DcmElem* FindElem(uint16_t group, uint16_t element);

    int32_t GetTotalLength() const { return totalLength; }
    int32_t GetExplicitExtra() const { return explicitExtra; }
    bool IsOutputMode() const { return outputMode != 0; }

    // When set, the group-length values made by Pop include the group's explicit-VR extra.
    int32_t explicitGroupLengths = 0;

    // Which groups Pop leads with a group-length element: every group (the default), or, after
    // this call, only the groups a group-length element was pushed for (its value is computed
    // all the same; the totals count only the elements that will come out). 1; 0 once anything
    // was pushed (the choice is made for an empty list).
    int KeepPushedGroupLengthsOnly();
    bool KeepsPushedGroupLengthsOnly() const { return pushedLengthsOnly_; }

protected:
    // Moves the input groups onto the group heap; false when there is no group.
    bool StartOutput();

    DcmGroup* currentOutputGroup = nullptr;
    DcmGroup* currentInputGroup = nullptr;
    DcmElem* lastPushed = nullptr;
    int32_t outputMode = 0;
    int32_t totalLength = 0;         // bytes of the whole object in implicit VR
    int32_t explicitExtra = 0;       // additional bytes in explicit VR, items included
    DcmList<DcmGroup*> inputGroups;  // in order of first appearance

private:
    DcmGroup* PopGroupHeap();
    // Whether Pop leads the group with a group-length element.
    bool WantsGroupLength(uint16_t group) const;

    bool pushedLengthsOnly_ = false;
    std::vector<uint16_t> pushedLengthGroups_;  // with pushedLengthsOnly_: the groups asked for

    // The input groups by number (not owning), so a push finds its group at once.
    std::unordered_map<uint16_t, DcmGroup*> groupIndex_;
};

// A local element list of the file writer and the association readers.
class DcmTempElemList : public DcmElemList {
public:
    using DcmElemList::DcmElemList;
};
