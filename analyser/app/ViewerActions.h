// The icon actions of data-set rows: the picture or SR viewer started on the data set written
// to a temporary Part 10 file (or on the DICOM document's own file), and Save of a captured
// message as a DICOM file. Failures are reported in "Sondrel Error" boxes owned by the tree.
#pragma once

#include <QString>

#include "analyser/app/TreeCellRules.h"

class QWidget;
struct ElementTreeItem;
struct PduListNode;

namespace sondrel {

// What the actions work in: a capture document (the PDUs of the shown association) or a DICOM
// file document (its path). A capture whose service elements were edited writes messages from
// their trees rather than as captured, so the file holds the edits.
struct ViewerContext {
    bool captureDocument = true;
    const PduListNode* pdus = nullptr;
    QString documentPath;
    bool edited = false;
};

// [General] "Picture Viewer" or "SR Viewer" read as a path and expanded; empty when not set.
QString ViewerPath(const char* key);

void RunViewerAction(QWidget* tree, CellAction action, const ElementTreeItem& item, const ViewerContext& context);

}  // namespace sondrel
