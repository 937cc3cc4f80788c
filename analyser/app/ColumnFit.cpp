#include "analyser/app/ColumnFit.h"

#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

namespace sondrel {

void FitColumnsToContents(QTreeView* view, bool growOnly, int maxWidth) {
    QHeaderView* h = view->header();
    // The tree's own hint (the rows in view), through the public interface of item views.
    for (int c = 0; c < h->count(); ++c) {
        const int wanted = std::min(std::max(static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(c), h->sectionSizeHint(c)), maxWidth);
        if (!growOnly || wanted > h->sectionSize(c)) h->resizeSection(c, wanted);
    }
}

}  // namespace sondrel
