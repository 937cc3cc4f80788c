#include "analyser/app/CElementTreeWnd.h"

#include <QHeaderView>

#include "appframe/Boxes.h"

namespace sondrel {

CElementTreeWnd::CElementTreeWnd(const QStringList& headers, const QList<int>& widths, QWidget* parent)
    : QTreeView(parent), records_(std::make_unique<ElementTreeModel>()) {
    setObjectName(QStringLiteral("CElementTreeWnd"));
    model_ = new ElementItemModel(*records_, headers, this);
    setModel(model_);
    setUniformRowHeights(true);
    setAlternatingRowColors(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    for (int i = 0; i < widths.size(); ++i) setColumnWidth(i, widths[i]);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortChildren(column); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        records_->SetSelectedItem(index.isValid() ? model_->Node(index) : nullptr);
    });
}

CElementTreeWnd::~CElementTreeWnd() {
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

void CElementTreeWnd::SortChildren(int column) {
    const QModelIndex current = currentIndex();
    ElementTreeHandle parent = current.isValid() ? model_->Node(current)->Parent() : records_->Root();
    model_->SortChildren(parent, column);
}

void CElementTreeWnd::Repaint() { viewport()->update(); }

ElementTreeHandle CElementTreeWnd::FindNext(const FindQuery& query) {
    const QModelIndex current = currentIndex();
    ElementTreeHandle found = finder_.FindNext(*records_, current.isValid() ? model_->Node(current) : nullptr, query);
    if (found == nullptr) {
        appframe::ShowBox(QString(), QStringLiteral("No more occurrences found."), DcmMbOk, this);
        return nullptr;
    }
    SelectItem(found);
    return found;
}

void CElementTreeWnd::SelectItem(ElementTreeHandle item) {
    const QModelIndex index = model_->IndexOf(item);
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) expand(up);
    expand(index);
    setCurrentIndex(index);
    scrollTo(index);
}

}  // namespace sondrel
