// The column tree window of the analysis pages: a tree view with its header over an element
// record model. Rows expand, collapse and sort; columns take the width of their contents, the
// last one fills the window, and wide columns scroll.
#pragma once

#include <QStringList>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>
#include <memory>

#include "analyser/app/ColumnFit.h"
#include "analyser/app/ElementItemModel.h"
#include "analyser/app/TreeCellRules.h"
#include "analyser/app/TreeFinder.h"
#include "analyser/presentation/ElementTreeModel.h"

class QMenu;
class QMenuBar;

namespace sondrel {

// The last menu of the bar whose title begins with "Edit" (case ignored, "&" not counted), or
// null: the menu a tree's context menu shows.
QMenu* LastEditMenu(const QMenuBar* bar);

class CElementTreeWnd : public QTreeView {
    Q_OBJECT
public:
    // headers: the column titles; widths: their widths.
    CElementTreeWnd(const QStringList& headers, const QList<int>& widths, QWidget* parent = nullptr);
    ~CElementTreeWnd() override;

    ElementTreeModel& Records() { return *records_; }
    ElementItemModel& Model() { return *model_; }

    // A click on the column's header: every level of the tree sorted by the column (column 1
    // leaves the order as it is).
    void SortAllLevels(int column);
    // Sizes the columns to the widest text of the rows shown (up to kMaxFittedWidth each; with
    // growOnly a column only widens); the last column fills what the others leave. The rows
    // measured are those from the first in view on, as many as a screen holds (a tree not on
    // screen: its first rows; the last column: the rows in view).
    void FitColumns(bool growOnly = false);
    static constexpr int kMaxFittedWidth = kMaxFittedColumnWidth;
    // The rows a fit measures.
    static constexpr int kRowsMeasured = 100;
    // Unit rows (a message, a P-DATA-TF: ElementTreeModel::AppendUnitRow) are made as they are
    // shown; past this many made, those idle and out of view (farther than kRowsMeasured from
    // the rows in view, collapsed, not current) are let go after the scroll or collapse that left
    // them, so that what the tree keeps follows what it shows.
    static constexpr size_t kUnitRowsKept = 1024;
    // Lets go the idle unit rows out of view now (nothing when no more than kUnitRowsKept are made).
    void ReleaseIdleRows();
    // Repaints every visible cell (a new character set).
    void Repaint();

    // The find of the Find Next command: the next item the query asks for is expanded, selected
    // and shown; when the pass has come around, "No more occurrences found." and null.
    ElementTreeHandle FindNext(const FindQuery& query);
    // Up to `steps` Find Next steps in one go, for a slice of time at most (kFindSliceMs): the
    // hit of the last step taken is shown, the messages the steps passed let go. The hit reached
    // is the one as many single steps reach. Returns the steps taken; all of them when the pass
    // ended (the box said so) or the program was asked to end.
    int64_t FindNext(const FindQuery& query, int64_t steps);
    static constexpr int kFindSliceMs = 40;
    // Shows the item: its ancestors and the item itself expanded, the item current.
    void SelectItem(ElementTreeHandle item);

    // The column of that kind; -1 when the tree has none.
    int ColumnIndex(ElementItemModel::Column kind) const;
    // Runs a cell action on the item: a value or remark display here, the viewer and save
    // actions through the handler the page set (nothing without one).
    void RunCellAction(CellAction action, ElementTreeHandle item);
    using ActionHandler = std::function<void(CellAction, ElementTreeHandle)>;
    void SetActionHandler(ActionHandler handler) { actionHandler_ = std::move(handler); }

    // Lays out every row again (what a reset, a layout change or a row removal in view leads to);
    // counted, for the tests that hold Find Next to a cost that does not grow with the tree.
    void doItemsLayout() override;
    int64_t FullLayouts() const { return fullLayouts_; }

protected:
    // Rows removed below a collapsed row are not among the rows laid out: the view drops nothing
    // and lays nothing out again for them (QTreeView lays every row out again after any removal).
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    // Rows that come into view (the tree shown, scrolled, rows added or expanded) widen the
    // columns to what they show, once the event that brought them is handled.
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // On the selected item, when it stands for an element: the main window's Edit menu.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Whether the parent's rows are among the rows laid out: the parent and each of its
    // ancestors expanded (the top level always).
    bool RowsLaidOut(const QModelIndex& parent) const;
    // The end of a removal: for rows not laid out, what the view does after a removal but the
    // full layout.
    void OnRowsRemoved(const QModelIndex& parent, int first, int last);
    // Collapses the rows below the item that are expanded, so that the view keeps no expanded
    // state of rows about to go.
    void CollapseBelow(ElementTreeHandle item);
    // Shows a hit of Find Next: expanded, selected and in view; the message the last hit shown
    // lies in is let go when this one lies elsewhere (unless the user expanded something in it).
    void ShowFound(ElementTreeHandle found);
    // Lets the rows of the message a hit not shown lay in go, once the next hit lies elsewhere
    // (not a message in view).
    void LetGoPassed(ElementTreeHandle passed, ElementTreeHandle next);
    // Makes the item's rows made on demand before it is expanded: rows added to a collapsed row
    // need no layout, rows added to an expanded one lay out the whole tree.
    void MakeRowsBeforeExpanding(const QModelIndex& index);
    // A grow-only fit after the events now waiting (several asks make one fit).
    void FitColumnsLater();
    // Whether top-level rows inserted from row first (or rows below parent) may be among those a
    // fit measures.
    bool RowsComeIntoView(const QModelIndex& parent, int first) const;
    // Up to kRowsMeasured rows from the first in view (the first rows when the tree is not on
    // screen).
    QModelIndexList RowsShown(bool onScreen) const;

    std::unique_ptr<ElementTreeModel> records_;
    ElementItemModel* model_;
    TreeFinder finder_;
    // The message Find Next expanded to show what it found (invalid when the user expanded it,
    // or it was expanded before): collapsed, its rows let go, when the next find leaves it.
    QPersistentModelIndex findOpened_;
    bool finding_ = false;
    ActionHandler actionHandler_;
    bool fitPending_ = false;
    int64_t fullLayouts_ = 0;
    // The removal under way takes rows that are not laid out.
    bool removingUnseen_ = false;
    // A release of idle rows after the events now waiting.
    void ReleaseIdleRowsLater();
    bool releasePending_ = false;
};

}  // namespace sondrel
