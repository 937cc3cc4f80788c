// The column tree window of the analysis pages: a tree view with its header over an element
// record model. Rows expand, collapse and sort; columns take the width of their contents, the
// last one fills the window, and wide columns scroll.
#pragma once

#include <QStringList>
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
    // growOnly a column only widens); the last column fills what the others leave.
    void FitColumns(bool growOnly = false);
    static constexpr int kMaxFittedWidth = kMaxFittedColumnWidth;
    // Repaints every visible cell (a new character set).
    void Repaint();

    // The find of the Find Next command: the next item the query asks for is expanded, selected
    // and shown; when the pass has come around, "No more occurrences found." and null.
    ElementTreeHandle FindNext(const FindQuery& query);
    // Shows the item: its ancestors and the item itself expanded, the item current.
    void SelectItem(ElementTreeHandle item);

    // The column of that kind; -1 when the tree has none.
    int ColumnIndex(ElementItemModel::Column kind) const;
    // Runs a cell action on the item: a value or remark display here, the viewer and save
    // actions through the handler the page set (nothing without one).
    void RunCellAction(CellAction action, ElementTreeHandle item);
    using ActionHandler = std::function<void(CellAction, ElementTreeHandle)>;
    void SetActionHandler(ActionHandler handler) { actionHandler_ = std::move(handler); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // On the selected item, when it stands for an element: the main window's Edit menu.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::unique_ptr<ElementTreeModel> records_;
    ElementItemModel* model_;
    TreeFinder finder_;
    ActionHandler actionHandler_;
};

}  // namespace sondrel
