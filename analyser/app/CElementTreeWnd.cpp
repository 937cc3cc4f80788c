#include "analyser/app/CElementTreeWnd.h"

#include <QHeaderView>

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
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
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

}  // namespace sondrel
