// The captured message a row of a service-element tree belongs to. A window holds a message's
// data set with its long binary values read only as far as the rows show them; an action that
// needs them whole (an edit, the value display, a viewer's file) fills them first.
#pragma once

#include <memory>

#include "analyser/capture/DimseMessage.h"

class ElementTreeNode;

// The message whose data set holds the row's element (the row itself or the nearest row above
// that carries a message), or null for rows of a DICOM file, a PDU or a command set header.
DimseMessage* ItemMessage(const ElementTreeNode* item);

// The row's message keeps its values whole from now on (before it is edited or its value shown).
void KeepItemValuesWhole(const ElementTreeNode* item);

// The row's message holds its values whole while the result lives (null when nothing to do).
std::unique_ptr<DimseWholeValues> ItemValuesWhole(const ElementTreeNode* item);
