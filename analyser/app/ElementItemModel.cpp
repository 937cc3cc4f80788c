#include "analyser/app/ElementItemModel.h"

#include <QBrush>
#include <QColor>

#include <vector>

#include "analyser/app/ElementCells.h"

namespace sondrel {

ElementItemModel::ElementItemModel(ElementTreeModel& records, const QStringList& headers, QObject* parent)
    : QAbstractItemModel(parent), records_(records), headers_(headers) {
    records_.SetVrColumn(headers_.contains(QStringLiteral("VR")));
}

void ElementItemModel::BeginFill() { beginResetModel(); }
void ElementItemModel::EndFill() { endResetModel(); }

void ElementItemModel::DeleteAllItems() {
    beginResetModel();
    records_.DeleteAllItems();
    endResetModel();
}

void ElementItemModel::SortChildren(ElementTreeHandle parent, int column) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const ElementTreeNode*> nodes;
    nodes.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) nodes.push_back(Node(i));
    records_.SortChildren(parent, column);
    QModelIndexList after;
    for (qsizetype k = 0; k < before.size(); ++k) after << IndexOf(nodes[static_cast<size_t>(k)], before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ElementItemModel::SetCharset(const std::string& charset, bool autoEncoding) {
    charset_ = charset;
    autoEncoding_ = autoEncoding;
}

ElementTreeNode* ElementItemModel::Node(const QModelIndex& index) const {
    if (!index.isValid()) return records_.Root();
    return static_cast<ElementTreeNode*>(index.internalPointer());
}

int ElementItemModel::RowOf(const ElementTreeNode* node) {
    const ElementTreeNode* parent = node->Parent();
    if (parent == nullptr) return 0;
    const auto& siblings = parent->Children();
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == node) return static_cast<int>(i);
    }
    return 0;
}

QModelIndex ElementItemModel::IndexOf(const ElementTreeNode* node, int column) const {
    if (node == nullptr || node->Parent() == nullptr) return QModelIndex();
    return createIndex(RowOf(node), column, const_cast<ElementTreeNode*>(node));
}

ElementItemModel::Column ElementItemModel::ColumnKind(int column) const {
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
    ElementTreeNode* child = node->Child(static_cast<size_t>(row));
    if (child == nullptr) return QModelIndex();
    return createIndex(row, column, child);
}

QModelIndex ElementItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return QModelIndex();
    return IndexOf(Node(child)->Parent());
}

int ElementItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(Node(parent)->ChildCount());
}

int ElementItemModel::columnCount(const QModelIndex&) const { return static_cast<int>(headers_.size()); }

QVariant ElementItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    const ElementTreeItem* item = Node(index)->Record();
    if (item == nullptr) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return CellText(*item, index.column());
    case Qt::ToolTipRole:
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
