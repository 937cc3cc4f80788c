/*
 * Presents the nodes of an ElementTreeModel to Qt views and looks up rows and texts when they are
 * asked for. It observes the records and turns their changes into Qt row, layout and data signals,
 * except between BeginFill and EndFill, where the surrounding model reset covers them. Indexes
 * take two forms: a top-level one carries the root pointer and is told apart by its row, a deeper
 * one carries its own node. Node and IndexOf translate between indexes and nodes, and other code
 * should go through them rather than read the internal pointer as a node.
 */
#include "analyser/app/ElementItemModel.h"

#include <QBrush>
#include <QColor>

#include <vector>

#include "analyser/app/ElementCells.h"

namespace sondrel {

ElementItemModel::ElementItemModel(ElementTreeModel& records, const QStringList& headers, QObject* parent)
    : QAbstractItemModel(parent), records_(records), headers_(headers) {
    records_.SetVrColumn(headers_.contains(QStringLiteral("VR")));
    // From here on the records call back into this object, and the destructor takes the pointer
    // out again. The records are held by reference, so they must outlive the model.
    records_.SetObserver(this);
}

ElementItemModel::~ElementItemModel() { records_.SetObserver(nullptr); }

// Must be paired with EndFill and not nested: filling_ is a flag, not a count, so an inner EndFill
// would turn row signals back on while the outer fill still runs.
void ElementItemModel::BeginFill() {
    beginResetModel();
    filling_ = true;
}

void ElementItemModel::EndFill() {
    filling_ = false;
    endResetModel();
}

void ElementItemModel::DeleteAllItems() {
    BeginFill();
    records_.DeleteAllItems();
    EndFill();
}

void ElementItemModel::ItemsAboutToBeInserted(ElementTreeHandle parent, size_t row, size_t count) {
    // Qt takes the last row inclusively: 3 rows inserted at row 5 are announced as 5 to 7. A count
    // of 0 would give a last row before the first, so the count must be at least 1.
    if (!filling_) beginInsertRows(IndexOf(parent), static_cast<int>(row), static_cast<int>(row + count - 1));
}

void ElementItemModel::ItemsInserted(ElementTreeHandle, size_t, size_t) {
    if (!filling_) endInsertRows();
}

void ElementItemModel::ItemsAboutToBeRemoved(ElementTreeHandle parent, size_t row, size_t count) {
    if (!filling_) beginRemoveRows(IndexOf(parent), static_cast<int>(row), static_cast<int>(row + count - 1));
}

void ElementItemModel::ItemsRemoved(ElementTreeHandle, size_t, size_t) {
    if (!filling_) endRemoveRows();
}

void ElementItemModel::ChildrenAboutToBeReordered(ElementTreeHandle) {
    if (filling_) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal, because views may create persistent indexes in answer to it and those
    // must be carried over too.
    sortedBefore_ = persistentIndexList();
    sortedNodes_.clear();
    // The nodes are resolved before the rows move. A top-level index holds only the root and a row
    // number, which would lead to a different node after the sort.
    for (const QModelIndex& i : sortedBefore_) sortedNodes_.push_back(Node(i));
}

void ElementItemModel::ChildrenReordered(ElementTreeHandle) {
    if (filling_) return;
    QModelIndexList after;
    for (qsizetype k = 0; k < sortedBefore_.size(); ++k) {
        // The node now reports its new row while the column stays: a node that moved from row 4 to
        // row 0 turns its index (4, c) into (0, c). The two lists must stay parallel, since Qt
        // pairs them by position.
        after << IndexOf(sortedNodes_[static_cast<size_t>(k)], sortedBefore_[k].column());
    }
    changePersistentIndexList(sortedBefore_, after);
    sortedBefore_.clear();
    sortedNodes_.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ElementItemModel::ItemChanged(ElementTreeHandle item) {
    if (filling_) return;
    // One signal spans the first to the last column, since the call does not tell which cell of
    // the record changed.
    emit dataChanged(IndexOf(item, 0), IndexOf(item, static_cast<int>(headers_.size()) - 1));
}

void ElementItemModel::SortChildren(ElementTreeHandle parent, int column) { records_.SortChildren(parent, column); }

void ElementItemModel::SortAllLevels(int column) { records_.SortAllLevels(column); }

void ElementItemModel::SetCharset(const std::string& charset, bool autoEncoding) {
    charset_ = charset;
    autoEncoding_ = autoEncoding;
}

// A top-level row's index carries the root instead of its node: the view lists every top-level
// row, and a unit row's node is made only when the row is asked for (ElementTreeModel's unit rows).
ElementTreeNode* ElementItemModel::Node(const QModelIndex& index) const {
    // Qt uses the invalid index as the parent of top-level rows, so it stands for the root here.
    if (!index.isValid()) return records_.Root();
    auto* node = static_cast<ElementTreeNode*>(index.internalPointer());
    if (node == records_.Root()) return node->Child(static_cast<size_t>(index.row()));
    return node;
}

ElementTreeItem* ElementItemModel::ShownRecord(ElementTreeNode* node, int column) const {
    if (node == nullptr) return nullptr;
    // Called for its effect on the record, whose error text the caller reads next. The other
    // columns skip this work.
    if (ColumnKind(column) == Column::Error) (void)records_.ShownRecord(node);
    return node->Record();
}

// The inverse of Node. Null and the root both give the invalid index, and a child of the root gets
// the root pointer, so that it equals the index that index() makes for the same row.
QModelIndex ElementItemModel::IndexOf(const ElementTreeNode* node, int column) const {
    if (node == nullptr || node->Parent() == nullptr) return QModelIndex();
    if (node->Parent() == records_.Root()) return createIndex(static_cast<int>(node->Row()), column, records_.Root());
    return createIndex(static_cast<int>(node->Row()), column, const_cast<ElementTreeNode*>(node));
}

ElementItemModel::Column ElementItemModel::ColumnKind(int column) const {
    // A column out of range yields an empty header and therefore counts as Content.
    const QString& header = headers_.value(column);
    if (column == 0) return Column::Item;
    if (header == QStringLiteral("VR")) return Column::Vr;
    if (header == QStringLiteral("Direction")) return Column::Direction;
    if (header == QStringLiteral("Error")) return Column::Error;
    return Column::Content;
}

QString ElementItemModel::CellText(const ElementTreeItem& item, int column) const {
    switch (ColumnKind(column)) {
    case Column::Item: return QString::fromStdString(LimitCellText(item.label));
    case Column::Vr: return QString::fromStdString(item.vr);
    case Column::Content:
        if (IsCharsetCell(item)) {
            // Converted text is returned whole; the 160 limit applies only to the unconverted
            // content below.
            return QString::fromStdString(ConvertCharsetCell(item, RowCharset(item, charset_, autoEncoding_)));
        }
        return QString::fromStdString(LimitCellText(ContentCellText(item)));
    case Column::Direction: return item.direction != 0 ? QStringLiteral("-->") : QStringLiteral("<--");
    case Column::Error: return QString::fromStdString(LimitCellText(item.error));
    }
    return QString();
}

QModelIndex ElementItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= headers_.size()) return QModelIndex();
    const ElementTreeNode* node = Node(parent);
    if (node == nullptr) return QModelIndex();
    if (!parent.isValid()) {
        // The row is checked against the count alone. Asking for the child here would make the
        // node of every top-level row a view lists.
        if (static_cast<size_t>(row) >= node->ChildCount()) return QModelIndex();
        return createIndex(row, column, records_.Root());
    }
    ElementTreeNode* child = node->Child(static_cast<size_t>(row));
    if (child == nullptr) return QModelIndex();
    return createIndex(row, column, child);
}

QModelIndex ElementItemModel::parent(const QModelIndex& child) const {
    // The root pointer marks a top-level row, whose parent is the invalid index, so this is
    // answered without looking up its node.
    if (!child.isValid() || child.internalPointer() == records_.Root()) return QModelIndex();
    return IndexOf(Node(child)->Parent());
}

int ElementItemModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, as Qt's tree views expect.
    if (parent.isValid() && parent.column() != 0) return 0;
    const ElementTreeNode* node = Node(parent);
    return node != nullptr ? static_cast<int>(node->ChildCount()) : 0;
}

bool ElementItemModel::hasChildren(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return false;
    // A unit row answers from its slot: a view asks this of every top-level row it lists.
    if (parent.isValid() && parent.internalPointer() == records_.Root() &&
        records_.UnitRowHasChildren(static_cast<size_t>(parent.row()))) {
        return true;
    }
    // Reached for deeper rows and for unit rows whose slot did not answer yes. Children that can
    // still be made count, so that the view offers to expand the row.
    const ElementTreeNode* node = Node(parent);
    return node != nullptr && (node->ChildCount() > 0 || records_.CanMakeChildren(node));
}

bool ElementItemModel::canFetchMore(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() == 0 && records_.CanMakeChildren(Node(parent));
}

void ElementItemModel::fetchMore(const QModelIndex& parent) {
    // Checked again here, so a call for a row with nothing to make has no effect.
    if (canFetchMore(parent)) records_.MakeChildren(Node(parent));
}

int ElementItemModel::columnCount(const QModelIndex&) const { return static_cast<int>(headers_.size()); }

QVariant ElementItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    const ElementTreeItem* item = ShownRecord(Node(index), index.column());
    if (item == nullptr) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return CellText(*item, index.column());
    case Qt::ToolTipRole:
        // The tooltip carries the remarks uncut, whereas the cell text stops at the limit.
        if (ColumnKind(index.column()) == Column::Error && !item->error.empty()) return QString::fromStdString(item->error);
        return QVariant();
    case Qt::BackgroundRole:
        if (index.column() > 0) return QBrush(QColor(250, 254, 218));
        return QVariant();
    default: return QVariant();
    }
}

QVariant ElementItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return headers_.value(section);
    return QVariant();
}

}  // namespace sondrel
