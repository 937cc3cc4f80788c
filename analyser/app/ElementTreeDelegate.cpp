/*
 * Draws each cell of an element tree straight from its record and tells the view how wide the cell
 * would like to be. paint settles the cell's rectangle, fills the background, then fits the text
 * to the width with the tree cell rules or places icons. It also writes back into the record
 * whether the content or remarks were shortened. ElementTreeEditing reads the content flag to keep
 * the edit field and double clicks off the marker, so the flag describes the last paint at the
 * column width of that time. The margins in sizeHint have to follow those in paint.
 */
#include "analyser/app/ElementTreeDelegate.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QTreeView>

#include <algorithm>

#include "analyser/app/ElementCells.h"
#include "analyser/app/ElementItemModel.h"
#include "analyser/app/TreeCellRules.h"
#include "appframe/ImageStore.h"

namespace sondrel {

ElementTreeDelegate::ElementTreeDelegate(ElementItemModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

void ElementTreeDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    ElementTreeItem* r = model_.ShownRecord(model_.Node(index), index.column());
    // This return comes before save(), so the save and restore calls below stay paired.
    if (r == nullptr) return;
    const int column = index.column();
    const ElementItemModel::Column kind = model_.ColumnKind(column);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    QRect cell = option.rect;
    // Applies only where the view draws its branches in the item column. Positions are in viewport
    // coordinates, as option.rect is, so horizontal scrolling is already included.
    if (const auto* view = qobject_cast<const QTreeView*>(option.widget);
        view != nullptr && kind == ElementItemModel::Column::Item && view->treePosition() == column) {
        // A deeply nested row: the indentation gives way to the label rather than hide it.
        const int left = view->header()->sectionViewportPosition(column);
        const int right = left + view->header()->sectionSize(column);
        const int label = QFontMetrics(option.font).horizontalAdvance(QString::fromStdString(r->label));
        cell.setLeft(LabelStart(cell.x(), label, left, right));
        // QRect's right edge is inclusive: a column that starts at 0 and is 200 wide ends at pixel
        // 199.
        cell.setRight(right - 1);
    }
    p->save();
    // Text and icons are drawn at computed positions that can pass the cell's edge; the clip keeps
    // them out of the neighbouring cells.
    p->setClipRect(cell);
    // The selection colour takes precedence over the light background. An unselected first column
    // is not filled here.
    if (selected) p->fillRect(cell, option.palette.color(QPalette::Highlight));
    else if (column > 0) p->fillRect(cell, QColor(250, 254, 218));
    p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->setFont(option.font);
    const QFontMetrics fm(option.font);
    // The fitting rules measure through these two callbacks. Both use the font the cell is drawn
    // with, so the cut matches what is painted.
    const NarrowWidth narrow = [&fm](std::string_view s) {
        return static_cast<int32_t>(fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
    };
    const WideWidth wide = [&fm](std::u16string_view s) {
        return static_cast<int32_t>(fm.horizontalAdvance(QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()))));
    };
    // Text from x to x + w, as the text-cell rule draws it.
    auto drawText = [&](int x, int w, const QString& text) {
        // The last 4 pixels stay free: a width of 100 gives a rectangle of 96, and a width of 4 or
        // less draws nothing.
        if (!text.isEmpty() && x < x + w - 4) {
            p->drawText(QRect(x, cell.y(), w - 4, cell.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
    };
    auto drawImage = [&](int32_t id, int x) {
        const QPixmap image = appframe::Image(id);
        // An image that is not there is skipped. Others are centred vertically, so one 16 pixels
        // high in a row of 20 starts 2 pixels down.
        if (!image.isNull()) p->drawPixmap(x, cell.y() + (cell.height() - image.height()) / 2, image);
    };
    const int x = cell.x();
    const int w = cell.width();
    switch (kind) {
    case ElementItemModel::Column::Item: {
        // The label starts 2 pixels in, so it is fitted to 2 pixels less and keeps the same right
        // end.
        const FittedText fit = FitTextCell(r->label, w - 2, true, narrow);
        drawText(x + 2, w - 2, QString::fromStdString(fit.text));
        break;
    }
    case ElementItemModel::Column::Vr:
        if (!r->vr.empty()) drawText(x, w, QString::fromStdString(FitTextCell(r->vr, w, false, narrow).text));
        break;
    case ElementItemModel::Column::Content: {
        if (r->actionKind >= 1 && r->actionKind <= 4) {
            for (const IconPlace& icon : IconPlaces(r->actionKind, w)) drawImage(icon.bitmap, x + icon.x);
            break;
        }
        bool shortened = false;
        if (IsCharsetCell(*r)) {
            // The conversion runs on each paint, so a changed character set shows at the next
            // repaint without any change to the records.
            const std::string utf8 = ConvertCharsetCell(*r, RowCharset(*r, model_.Charset(), model_.AutoEncoding()));
            const FittedWideText fit = FitWideCell(QString::fromStdString(utf8).toStdU16String(), w, wide);
            if (!fit.text.empty()) {
                // Drawn over the full width rather than through drawText, which would take 4
                // pixels off.
                p->drawText(QRect(x, cell.y(), w, cell.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                            QString::fromStdU16String(fit.text));
            }
            shortened = fit.shortened;
        } else {
            const FittedText fit = FitTextCell(ContentCellText(*r), w, false, narrow);
            drawText(x, w, QString::fromStdString(fit.text));
            shortened = fit.shortened;
        }
        if (shortened) drawImage(141, x + MarkerX(w));
        // Written on each paint of a text cell, so widening the column clears it again.
        r->contentTruncated = shortened ? 1 : 0;
        break;
    }
    // The test matches CellText: image 136 stands where the text is "-->", 138 where it is "<--".
    case ElementItemModel::Column::Direction: drawImage(r->direction != 0 ? 136 : 138, x); break;
    case ElementItemModel::Column::Error: {
        bool shortened = false;
        if (!r->error.empty()) {
            const FittedText fit = FitTextCell(r->error, w, false, narrow);
            drawText(x, w, QString::fromStdString(fit.text));
            shortened = fit.shortened;
            if (shortened) drawImage(141, x + MarkerX(w));
        }
        // Also reached when there are no remarks, which clears a flag left from an earlier text.
        r->errorTruncated = shortened ? 1 : 0;
        break;
    }
    }
    p->restore();
}

QSize ElementTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int height = QStyledItemDelegate::sizeHint(option, index).height();
    // For the Error column this makes remarks that are still outstanding, so measuring that column
    // costs this work for each row measured.
    const ElementTreeItem* r = model_.ShownRecord(model_.Node(index), index.column());
    if (r == nullptr) return QSize(0, height);
    const QFontMetrics fm(option.font);
    // Paint cuts a text wider than its cell less 8 pixels; the label's cell starts 2 pixels in.
    const int text = fm.horizontalAdvance(model_.CellText(*r, index.column())) + 8;
    switch (model_.ColumnKind(index.column())) {
    // A label 120 pixels wide asks for 130: 8 for the margin and 2 for its offset.
    case ElementItemModel::Column::Item: return QSize(text + 2, height);
    case ElementItemModel::Column::Content:
        if (r->actionKind >= 1 && r->actionKind <= 4) {
            // The icons sit at fixed distances from the cell's right end.
            constexpr int32_t kWide = 100;
            int width = 0;
            // The width passed in is arbitrary, since only the distance from the right end counts.
            // If the leftmost icon sits at 60 of 100, the icons need 40 pixels and the hint is 44.
            for (const IconPlace& icon : IconPlaces(r->actionKind, kWide)) width = std::max(width, kWide - icon.x);
            return QSize(width + 4, height);
        }
        return QSize(text, height);
    case ElementItemModel::Column::Direction: return QSize(appframe::Image(r->direction != 0 ? 136 : 138).width() + 4, height);
    case ElementItemModel::Column::Vr: return QSize(r->vr.empty() ? 0 : text, height);
    // Without remarks the cell asks for nothing, so the 8 pixels of margin alone do not widen the
    // column.
    case ElementItemModel::Column::Error: return QSize(r->error.empty() ? 0 : text, height);
    }
    return QSize(text, height);
}

}  // namespace sondrel
