// Editing a service-element page as a user does in the capture windows' tests: open the
// messages, find a row by its label, double-click its content cell and type.
#pragma once

#include <QLineEdit>
#include <QModelIndex>
#include <QString>
#include <QTest>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/ElementItemModel.h"
#include "analyser/app/ElementTreeEditing.h"

namespace serviceedit {

// The first row, depth first, whose label starts with the text; rows made on demand are made on
// the way, as expanding their message does.
inline QModelIndex RowStartingWith(sondrel::ElementItemModel& model, const QString& start,
                                   const QModelIndex& parent = QModelIndex()) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (model.data(index).toString().startsWith(start)) return index;
        if (model.canFetchMore(index)) model.fetchMore(index);
        const QModelIndex below = RowStartingWith(model, start, index);
        if (below.isValid()) return below;
    }
    return QModelIndex();
}

// Expands every top-level row of a page, as a user opening each message (or P-DATA-TF) does:
// the rows made on demand are made.
inline void ExpandTopRows(sondrel::CElementTreeWnd* tree) {
    sondrel::ElementItemModel& model = tree->Model();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        tree->expand(index);
        if (model.canFetchMore(index)) model.fetchMore(index);
    }
}

// Opens the edit of the first row whose label starts with the text by a double click into its
// content cell and types over the old value; the edit stays open (null when none opened).
inline QLineEdit* TypeIntoRow(sondrel::CPgServiceElement* page, const QString& label, const QString& text) {
    sondrel::CElementTreeWnd* tree = page->Tree();
    const QModelIndex row = RowStartingWith(tree->Model(), label);
    if (!row.isValid()) return nullptr;
    tree->scrollTo(row);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(row.siblingAtColumn(2)).center());
    QLineEdit* edit = page->Editing()->OpenEdit();
    if (edit == nullptr) return nullptr;
    edit->selectAll();
    QTest::keyClicks(edit, text);
    return edit;
}

}  // namespace serviceedit
