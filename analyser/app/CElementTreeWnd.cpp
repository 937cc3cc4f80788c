/*
 * Shows an element record model as a tree and keeps both its columns and its rows in proportion to
 * what is on screen. Signals from the model, scroll bar and header feed two deferred jobs, a
 * column fit and a release of idle rows; each is guarded by a pending flag and run by a zero timer
 * once the current event is done. Finding goes through the finder to a node, then through
 * SelectItem, which makes rows before expanding them. Rows made on demand are dropped only after
 * the items below them are collapsed. Clicks are turned into cell actions, run here or passed to
 * the page's handler.
 */
#include "analyser/app/CElementTreeWnd.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "analyser/app/CValueDisplayDlg.h"
#include "analyser/app/ElementCells.h"
#include "analyser/app/ElementTreeDelegate.h"
#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/ItemMessage.h"

#include "appframe/Boxes.h"
#include "appframe/ShutdownChannel.h"

namespace sondrel {

// The order matters here: setModel makes the view's own connections and the selection model, so
// the disconnect and the selectionModel() connection further down have to come after it.
CElementTreeWnd::CElementTreeWnd(const QStringList& headers, const QList<int>& widths, QWidget* parent)
    : QTreeView(parent), records_(std::make_unique<ElementTreeModel>()) {
    setObjectName(QStringLiteral("CElementTreeWnd"));
    model_ = new ElementItemModel(*records_, headers, this);
    setModel(model_);
    setItemDelegate(new ElementTreeDelegate(*model_, this));
    // With uniform heights the view can take one row's height for the rest instead of asking the
    // delegate about each row, which matters for long captures.
    setUniformRowHeights(true);
    setAlternatingRowColors(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(true);
    header()->setSectionsClickable(true);
    for (int i = 0; i < widths.size(); ++i) setColumnWidth(i, widths[i]);
    // The view's own end of a removal lays out every row; ours does that only for rows laid out.
    if (!disconnect(model_, SIGNAL(rowsRemoved(QModelIndex,int,int)), this, SLOT(rowsRemoved(QModelIndex,int,int)))) {
        // disconnect returns false when no string-based connection matched, as when Qt made the
        // connection by member pointer; this second form covers that case. If the base slot stayed
        // connected, it would run beside OnRowsRemoved and lay out the tree after all.
        disconnect(model_, &QAbstractItemModel::rowsRemoved, this, &CElementTreeWnd::rowsRemoved);
    }
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &CElementTreeWnd::OnRowsRemoved);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortAllLevels(column); });
    // A new fill gets columns as wide as what it shows; rows that come into view widen them.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { FitColumns(false); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        FitColumnsLater();
        // The user opened something in the message Find Next opened: it stays when the find moves on.
        if (finding_ || !findOpened_.isValid()) return;
        // findOpened_ holds a top-level index, so the expanded item is traced up to its top-level
        // row before the two are compared.
        QModelIndex top = index;
        while (top.parent().isValid()) top = top.parent();
        if (top == findOpened_) findOpened_ = QPersistentModelIndex();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int) {
        if (RowsComeIntoView(parent, first)) FitColumnsLater();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        FitColumnsLater();
        ReleaseIdleRowsLater();
    });
    // Rows made on demand go again when their item is collapsed (once the view is done with it).
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // Persistent, because rows may be inserted or removed before the timer fires; a plain
        // index could then point at another row.
        const QPersistentModelIndex collapsed(index);
        QTimer::singleShot(0, this, [this, collapsed] {
            // The row may have gone, or the user may have opened it again, by the time this runs;
            // its children must stay in both cases.
            if (!collapsed.isValid() || isExpanded(collapsed)) return;
            ElementTreeNode* node = model_->Node(collapsed);
            if (node != nullptr && node->Record() != nullptr && node->Record()->childrenOnDemand != 0) {
                // Expanded state below the node is cleared while its rows still exist, since their
                // indexes are gone once DropChildren has run.
                CollapseBelow(node);
                records_->DropChildren(node);
            }
            ReleaseIdleRows();
        });
    });
    // Rows a walk made (a find, a sort) go again once they are idle and out of view.
    records_->SetUnitRowMadeCallback([this] { ReleaseIdleRowsLater(); });
    // Keeps the selected item of the records in step with the view's current row; contextMenuEvent
    // relies on this when it asks the records for the selected element.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        records_->SetSelectedItem(index.isValid() ? model_->Node(index) : nullptr);
    });
}

// The model refers to *records_ and is also a child of this widget. Left to QObject it would be
// deleted after the members, when the records are already gone, so it is detached and deleted here
// first. The callback is cleared before that because it captures this view.
CElementTreeWnd::~CElementTreeWnd() {
    records_->SetUnitRowMadeCallback(nullptr);
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

void CElementTreeWnd::SortAllLevels(int column) {
    if (column == 1) return;
    model_->SortAllLevels(column);
}

void CElementTreeWnd::FitColumns(bool growOnly) {
    // A direct fit also satisfies a queued one: the waiting timer finds the flag cleared and does
    // nothing.
    fitPending_ = false;
    QHeaderView* h = header();
    const bool onScreen = isVisible() && viewport()->height() > 0;
    const QModelIndexList rows = RowsShown(onScreen);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int bottom = viewport()->height();
    for (int c = 0; c < h->count(); ++c) {
        // The header stretches the last column over what the others leave; its fit is its least
        // width, measured on the rows in view alone: its remarks are made when they are shown.
        const bool last = c == h->count() - 1;
        // Starting from the header's own hint keeps the title readable even when no row is
        // measured.
        int wanted = h->sectionSizeHint(c);
        for (const QModelIndex& row : rows) {
            // Rows come in top-down order, so the first one at or below the bottom edge ends the
            // measuring. Off screen the loop stops at once and the title alone decides this
            // column's width.
            if (last && (!onScreen || visualRect(row).top() >= bottom)) break;
            const QModelIndex cell = row.siblingAtColumn(c);
            int width = itemDelegateForIndex(cell)->sizeHint(option, cell).width();
            // The delegate's hint covers the cell only, so the tree's indentation is added for the
            // first column. With a decorated root, an item two levels below a top-level row has
            // depth 1 + 2 = 3; at an indentation of 20 that adds 60 pixels.
            if (c == 0) {
                int depth = rootIsDecorated() ? 1 : 0;
                for (QModelIndex up = row.parent(); up.isValid(); up = up.parent()) ++depth;
                width += depth * indentation();
            }
            wanted = std::max(wanted, width);
        }
        wanted = std::min(wanted, kMaxFittedWidth);
        // If 180 is wanted and the section is 200 wide, a grow-only fit leaves it at 200, so
        // columns do not jump while scrolling; a full fit narrows it to 180.
        if (!growOnly || wanted > h->sectionSize(c)) h->resizeSection(c, wanted);
    }
}

void CElementTreeWnd::FitColumnsLater() {
    if (fitPending_) return;
    fitPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is tested again because FitColumns may have been called directly since the
        // timer was set.
        if (fitPending_) FitColumns(true);
    });
}

void CElementTreeWnd::ReleaseIdleRowsLater() {
    if (releasePending_ || records_->MadeUnitRows() <= kUnitRowsKept) return;
    releasePending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the release, so that a request arising during it can queue another pass.
        releasePending_ = false;
        ReleaseIdleRows();
    });
}

void CElementTreeWnd::ReleaseIdleRows() {
    if (records_->MadeUnitRows() <= kUnitRowsKept) return;
    // Gives the row of the top-level ancestor, or -1 for an invalid index. As no node has row -1,
    // a missing current or found item keeps nothing below.
    const auto topRow = [](QModelIndex index) {
        if (!index.isValid()) return -1;
        while (index.parent().isValid()) index = index.parent();
        return index.row();
    };
    // The top-level rows in view (the first ones when the tree is not on screen).
    int first = 0;
    int last = kRowsMeasured;
    if (isVisible() && viewport()->height() > 0) {
        first = std::max(0, topRow(indexAt(QPoint(0, 0))));
        const int bottom = topRow(indexAt(QPoint(0, viewport()->height() - 1)));
        // An invalid index at the bottom edge means the rows end above it, so the range runs to
        // the last top-level row.
        last = bottom >= 0 ? bottom : model_->rowCount() - 1;
    }
    const int current = topRow(currentIndex());
    const int found = topRow(findOpened_);
    records_->ReleaseUnitRows([&](const ElementTreeNode& row) {
        // True marks a row to keep. With rows 500 to 540 in view, rows 400 to 640 stay, so a short
        // scroll back need not make them again; the current row and the message Find Next opened
        // stay wherever they are.
        const auto r = static_cast<int>(row.Row());
        return (r >= first - kRowsMeasured && r <= last + kRowsMeasured) || r == current || r == found;
    });
}

// indexBelow follows the rows as displayed, so children of expanded items count towards the limit
// as well as top-level rows.
QModelIndexList CElementTreeWnd::RowsShown(bool onScreen) const {
    QModelIndexList rows;
    QModelIndex row = onScreen ? indexAt(QPoint(0, 0)) : QModelIndex();
    if (!row.isValid()) row = model_->index(0, 0);
    while (row.isValid() && rows.size() < kRowsMeasured) {
        rows << row.siblingAtColumn(0);
        row = indexBelow(row);
    }
    return rows;
}

bool CElementTreeWnd::RowsComeIntoView(const QModelIndex& parent, int first) const {
    if (parent.isValid() && !isExpanded(parent)) return false;
    if (parent.isValid()) return true;  // rows of an expanded item: the expansion shows them
    // The same limit as in RowsShown: off screen only the first rows are measured, so rows
    // inserted after them cannot change a fit.
    if (!isVisible() || viewport()->height() <= 0) return first < kRowsMeasured;
    // Rows added below the last row in view wait until they are scrolled to.
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    // Empty space at the bottom edge means that added rows can appear there straight away.
    if (!last.isValid()) return true;
    QModelIndex top = last;
    while (top.parent().isValid()) top = top.parent();
    // If the last row in view belongs to top-level row 30, an insertion at 30 may show and one at
    // 31 may not, since it falls below everything under row 30.
    return first <= top.row();
}

void CElementTreeWnd::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    // A fit made before the tree was visible measured the last column by its title alone, so it is
    // done again now that the rows in view are known.
    FitColumnsLater();
}

void CElementTreeWnd::Repaint() { viewport()->update(); }

void CElementTreeWnd::doItemsLayout() {
    ++fullLayouts_;
    QTreeView::doItemsLayout();
}

bool CElementTreeWnd::RowsLaidOut(const QModelIndex& parent) const {
    // An invalid parent stands for the top level: the loop does not run and the answer is true.
    for (QModelIndex up = parent; up.isValid(); up = up.parent()) {
        if (!isExpanded(up)) return false;
    }
    return true;
}

void CElementTreeWnd::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Decided before the rows go and kept for OnRowsRemoved, because both halves of a removal must
    // take the same path: either QTreeView's own pair or the reduced one.
    removingUnseen_ = !RowsLaidOut(parent);
    // The current row among those going moves (QAbstractItemView); the rows laid out stay.
    if (removingUnseen_) QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    else QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void CElementTreeWnd::OnRowsRemoved(const QModelIndex& parent, int first, int last) {
    if (!removingUnseen_) {
        QTreeView::rowsRemoved(parent, first, last);
        return;
    }
    removingUnseen_ = false;
    // Open editors may still need moving although the laid-out rows are unchanged; the view is
    // then put back into its idle state.
    if (isVisible()) updateEditorGeometries();
    setState(NoState);
}

// Works from the deepest level up and leaves the item itself as it is. Collapsing removes no rows
// at once, since the collapsed handler waits for the event loop, so an index taken before the
// recursion still holds after it.
void CElementTreeWnd::CollapseBelow(ElementTreeHandle item) {
    if (item == nullptr) return;
    for (size_t i = 0; i < item->ChildCount(); ++i) {
        ElementTreeHandle child = item->Child(i);
        if (child->ChildCount() == 0) continue;
        const QModelIndex index = model_->IndexOf(child);
        CollapseBelow(child);
        if (isExpanded(index)) collapse(index);
    }
}

void CElementTreeWnd::MakeRowsBeforeExpanding(const QModelIndex& index) {
    if (!isExpanded(index) && model_->canFetchMore(index)) model_->fetchMore(index);
}

ElementTreeHandle CElementTreeWnd::FindNext(const FindQuery& query) {
    const QModelIndex current = currentIndex();
    // The search starts at the current row, or gets null when there is none. A failed search
    // leaves the selection where it was.
    ElementTreeHandle found = finder_.FindNext(*records_, current.isValid() ? model_->Node(current) : nullptr, query);
    if (found == nullptr) {
        appframe::ShowBox(QString(), QStringLiteral("No more occurrences found."), DcmMbOk, this);
        return nullptr;
    }
    ShowFound(found);
    return found;
}

namespace {

// Climbs until the parent is the root, the node without a parent: for root > message > element >
// item, the item gives the message. The root itself is returned unchanged.
ElementTreeHandle TopOf(ElementTreeHandle item) {
    while (item->Parent() != nullptr && item->Parent()->Parent() != nullptr) item = item->Parent();
    return item;
}

}  // namespace

int64_t CElementTreeWnd::FindNext(const FindQuery& query, int64_t steps) {
    if (steps <= 0) return 0;
    const QModelIndex current = currentIndex();
    // Each step begins where the one before stopped, as if its hit had been selected.
    ElementTreeHandle at = current.isValid() ? model_->Node(current) : nullptr;
    ElementTreeHandle last = nullptr;
    QElapsedTimer slice;
    slice.start();
    int64_t taken = 0;
    bool ended = false;
    while (taken < steps) {
        ElementTreeHandle found = finder_.FindNext(*records_, at, query);
        ++taken;
        if (found == nullptr) {
            ended = true;
            break;
        }
        // Only nodes are followed here, not the view, so passed messages are let go at each step
        // while expanding and scrolling happen once, for the last hit.
        if (last != nullptr) LetGoPassed(last, found);
        last = at = found;
        if (appframe::ShutdownChannel::SignalCaught()) return steps;
        // Tested after a step, so each call with a positive count makes progress. With 5 steps
        // asked and the time used up at the third hit, that hit is shown and 3 is returned,
        // leaving 2 for the caller.
        if (slice.elapsed() >= kFindSliceMs) break;
    }
    if (last != nullptr) ShowFound(last);
    if (ended) {
        // The presses after the end of the pass are not meant to begin the next one.
        appframe::ShowBox(QString(), QStringLiteral("No more occurrences found."), DcmMbOk, this);
        // The full count is returned even when fewer steps were taken: if 10 were asked and the
        // third found nothing, the caller is told 10 and has none left.
        return steps;
    }
    return taken;
}

void CElementTreeWnd::LetGoPassed(ElementTreeHandle passed, ElementTreeHandle next) {
    ElementTreeHandle top = TopOf(passed);
    // Rows stay when the next hit lies in the same message, which would otherwise lose the nodes
    // still being searched, and when the message's rows are not of the kind made on demand.
    if (top == TopOf(next) || top->Record() == nullptr || top->Record()->childrenOnDemand == 0) return;
    if (isExpanded(model_->IndexOf(top))) return;  // shown: let go, if at all, when the next hit is shown
    CollapseBelow(top);
    records_->DropChildren(top);
}

void CElementTreeWnd::ShowFound(ElementTreeHandle found) {
    QModelIndex top = model_->IndexOf(found);
    while (top.parent().isValid()) top = top.parent();
    // Read before SelectItem, which expands the message and would make it look open already.
    const bool openBefore = isExpanded(top);
    const QPersistentModelIndex left = findOpened_;
    // Tells the expanded handler that these expansions are not the user's, so that it does not
    // forget findOpened_.
    finding_ = true;
    SelectItem(found);
    // The message the find leaves goes back to a row (its rows let go once collapsed), so that
    // the page's memory stays what one message shows however many steps are taken.
    if (left.isValid() && left != top && isExpanded(left)) collapse(left);
    finding_ = false;
    // A message that was closed is remembered as opened by the find. One that was already open
    // elsewhere is not, so a later find leaves it open. A further hit in the remembered message
    // changes nothing.
    if (!openBefore) {
        findOpened_ = QPersistentModelIndex(top);
    } else if (left != top) {
        findOpened_ = QPersistentModelIndex();
    }
}

void CElementTreeWnd::SelectItem(ElementTreeHandle item) {
    const QModelIndex index = model_->IndexOf(item);
    if (!index.isValid()) return;
    // From the top down, each row's rows made while it is still collapsed: no full layout.
    QModelIndexList path;
    for (QModelIndex up = index; up.isValid(); up = up.parent()) path.prepend(up);
    for (const QModelIndex& step : path) {
        MakeRowsBeforeExpanding(step);
        expand(step);
    }
    // Making the row current also updates the records' selected item through the currentChanged
    // connection.
    setCurrentIndex(index);
    scrollTo(index);
}

int CElementTreeWnd::ColumnIndex(ElementItemModel::Column kind) const {
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (model_->ColumnKind(c) == kind) return c;
    }
    return -1;
}

void CElementTreeWnd::mousePressEvent(QMouseEvent* event) {
    QTreeView::mousePressEvent(event);  // selection and the expand buttons
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // Looked up after the base class has handled the press, because an expand button may just have
    // changed which row lies at this point.
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return;
    ElementTreeHandle item = model_->Node(index);
    const ElementTreeItem* r = item->Record();
    if (r == nullptr) return;
    const int content = ColumnIndex(ElementItemModel::Column::Content);
    if (content < 0) return;
    const int error = ColumnIndex(ElementItemModel::Column::Error);
    // Viewport positions include horizontal scrolling, so they can be compared with the click's x
    // directly. Without an error column, its position and width are passed as 0.
    const int c = header()->sectionViewportPosition(content);
    const int w = header()->sectionSize(content);
    const int e = error >= 0 ? header()->sectionViewportPosition(error) : 0;
    const int ew = error >= 0 ? header()->sectionSize(error) : 0;
    for (CellAction action : ClickActions(*r, at.x(), c, w, e, ew)) RunCellAction(action, item);
}

QMenu* LastEditMenu(const QMenuBar* bar) {
    QMenu* found = nullptr;
    if (bar == nullptr) return found;
    for (QAction* a : bar->actions()) {
        if (a->menu() == nullptr) continue;
        const QString title = a->text().remove(QLatin1Char('&'));
        // Only the first four letters count once "&" is removed, so "&Edit" and "Editing" both
        // match, and a later match replaces an earlier one.
        if (title.left(4).compare(QStringLiteral("Edit"), Qt::CaseInsensitive) == 0) found = a->menu();
    }
    return found;
}

void CElementTreeWnd::contextMenuEvent(QContextMenuEvent* event) {
    ElementTreeHandle selected = nullptr;
    if (!records_->HasSelectedElement(&selected)) return;
    const QModelIndex index = indexAt(event->pos());
    // The menu opens only when the click is on the selected row itself; a click on another row or
    // on empty space does nothing.
    if (!index.isValid() || model_->Node(index) != selected) return;
    auto* main = qobject_cast<QMainWindow*>(window());
    if (QMenu* edit = main != nullptr ? LastEditMenu(main->menuBar()) : nullptr) edit->popup(event->globalPos());
}

void CElementTreeWnd::RunCellAction(CellAction action, ElementTreeHandle item) {
    const ElementTreeItem* r = item != nullptr ? item->Record() : nullptr;
    if (r == nullptr) return;
    switch (action) {
    case CellAction::ValueDisplay:
        // pduRange decides what value points to, so the order of these branches keeps the casts
        // valid: 2 means a PdvRecord, another nonzero value a PduByteRange, and 0 plain bytes of
        // valueLength.
        if (r->hexDisplay != 0 && r->pduRange == 2) {
            std::vector<uint8_t> bytes;
            if (const auto* pdv = static_cast<const PdvRecord*>(r->value)) {
                // The value may lie in several pieces, so they are joined into one buffer for the
                // dialog. A null record leaves the buffer empty and the length 0.
                bytes.reserve(pdv->valueLength);
                pdv->ForEachValuePiece([&bytes](const uint8_t* data, uint32_t length) { bytes.insert(bytes.end(), data, data + length); });
            }
            ShowHexDisplay(this, bytes.data(), static_cast<int64_t>(bytes.size()));
        } else if (r->hexDisplay != 0 && r->pduRange != 0) {
            ShowHexDisplay(this, nullptr, 0, static_cast<const PduByteRange*>(r->value));
        } else if (r->hexDisplay != 0) {
            KeepItemValuesWhole(item);  // the dialog shows every byte of the value
            ShowHexDisplay(this, static_cast<const uint8_t*>(r->value), r->valueLength);
        } else if (IsCharsetCell(*r)) {
            const std::string text = ConvertCharsetCell(*r, RowCharset(*r, model_->Charset(), model_->AutoEncoding()));
            ShowTextDisplay(this, QString::fromStdString(text));
        } else {
            ShowTextDisplay(this, QString::fromStdString(r->content));
        }
        break;
    case CellAction::ErrorDisplay: ShowTextDisplay(this, QString::fromStdString(r->error)); break;
    case CellAction::PictureViewer:
    case CellAction::SrViewer:
    case CellAction::Save:
        if (actionHandler_) {
            // A viewer's file is written from the whole values.
            const std::unique_ptr<DimseWholeValues> whole = ItemValuesWhole(item);
            // The object holding the whole values lives until this call returns, so the handler
            // has to finish reading them before then.
            actionHandler_(action, item);
        }
        break;
    }
}

}  // namespace sondrel
