// The element tree's Qt model: an index over the nodes of an ElementTreeModel, never a copy of
// them. Each cell's text is taken from its record when the view asks for it. A page fills the
// records inside one model reset (BeginFill/EndFill); every other insertion, removal, sort and
// record change reaches the view as row signals, so expansion and selection survive edits.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>

#include <string>
#include <vector>

#include "analyser/presentation/ElementTreeModel.h"

namespace sondrel {

class ElementItemModel : public QAbstractItemModel, private ElementTreeObserver {
    Q_OBJECT
public:
    enum class Column { Item, Vr, Content, Direction, Error };

    // The headers name the columns; with a "VR" column the records' VR column flag is set.
    ElementItemModel(ElementTreeModel& records, const QStringList& headers, QObject* parent = nullptr);
    ~ElementItemModel() override;

    ElementTreeModel& Records() { return records_; }
    void BeginFill();
    void EndFill();
    // Empties the records inside a reset.
    void DeleteAllItems();

    // Sorts the parent's children by the column; expansion and selection follow the rows.
    void SortChildren(ElementTreeHandle parent, int column);
    // Sorts every level by the column; expansion and selection follow the rows.
    void SortAllLevels(int column);

    // The character set text values are converted from, and the auto flag.
    void SetCharset(const std::string& charset, bool autoEncoding);
    const std::string& Charset() const { return charset_; }
    bool AutoEncoding() const { return autoEncoding_; }

    ElementTreeNode* Node(const QModelIndex& index) const;
    // The record of the node as a cell of the column shows it: the remarks of the Error column
    // made when they are still to be made (ElementTreeItem::remarksOnDemand). Null for the root.
    ElementTreeItem* ShownRecord(ElementTreeNode* node, int column) const;
    QModelIndex IndexOf(const ElementTreeNode* node, int column = 0) const;
    Column ColumnKind(int column) const;

    // The text of a cell as painted (before it is fitted to the cell's width).
    QString CellText(const ElementTreeItem& item, int column) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Rows made on demand (ElementTreeModel::SetChildrenMaker) count as children before they
    // are made, and are made when the view expands their parent.
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void ItemsAboutToBeInserted(ElementTreeHandle parent, size_t row, size_t count) override;
    void ItemsInserted(ElementTreeHandle parent, size_t row, size_t count) override;
    void ItemsAboutToBeRemoved(ElementTreeHandle parent, size_t row, size_t count) override;
    void ItemsRemoved(ElementTreeHandle parent, size_t row, size_t count) override;
    void ChildrenAboutToBeReordered(ElementTreeHandle parent) override;
    void ChildrenReordered(ElementTreeHandle parent) override;
    void ItemChanged(ElementTreeHandle item) override;

    ElementTreeModel& records_;
    QStringList headers_;
    std::string charset_;
    bool autoEncoding_ = false;
    bool filling_ = false;  // inside a reset: no row signals
    // The nodes behind the persistent indexes while a sort runs.
    QModelIndexList sortedBefore_;
    std::vector<const ElementTreeNode*> sortedNodes_;
};

}  // namespace sondrel
