// Operations on parsed element trees: lookup by tag or by a tag mask with wildcards, and
// insertion into a list kept in ascending tag order. They work on a list as the reader
// built it and change nothing beyond the one node they place or replace.
#pragma once

#include <cstdint>

#include "core/DcmElemNode.h"

// Decides whether a node whose tag fits a mask is the one sought: called with
// (node, data, a, b, 0); non-zero accepts.
using DcmElemPredicate = int (*)(const DcmElemNode* node, const void* data, int32_t a, int32_t b, int32_t c);

// The first node of the list (top level only) with that group and element, searching from
// start (the head when null) to the end and then from the head up to the node before start.
// 0 and the node; 2500 and null when absent.
[[nodiscard]] int DcmFindElemNode(DcmElemNode* head, DcmElemNode* start, uint16_t group, uint16_t element, DcmElemNode** found);

// The first node, depth first (a node, then its children, then the next node), whose tag
// written as "%04x%04x" fits the first eight characters of mask (case ignored; "x" stands for
// any digit) and that the predicate accepts. Without data or predicate every fitting node is
// accepted. A mask shorter than eight characters fits nothing. 0 and the node; 2500 and null.
[[nodiscard]] int DcmMatchElemNode(DcmElemNode* head, const char* mask, DcmElemNode** found, const void* data,
                     DcmElemPredicate predicate, int32_t a, int32_t b);

// Places node into a list kept in ascending tag order; the list takes it when placed (0).
// Without a position node an existing node of the same tag is replaced (freed) when replace is
// set, else the result is 1111, the list is unchanged and the node stays the caller's. With a
// position node a repeated tag (items and the like) is placed relative to it: in front of the
// position node when it is one of the run of equal tags, otherwise at the end of the run nearer
// the position (at its start when the position's tag is lower, after its last node when it is
// higher). 2 without a node.
[[nodiscard]] int DcmInsertElemNode(DcmElemNode*& head, DcmElemNode* node, int32_t replace, DcmElemNode* position);
