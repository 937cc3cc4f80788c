/*
 * Paints each header section by hand and converts the section widths to a byte block and back.
 * SetSortColumn just stores the column and direction and requests a repaint; paintSection reads
 * both on the next paint. SaveWidths and LoadWidths share one layout and must change together.
 * Both go by logical section number, so a section that was moved keeps its own width.
 */
#include "analyser/app/CSortArrowHeader.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPalette>

#include <cstring>
#include <vector>

namespace sondrel {

CSortArrowHeader::CSortArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CSortArrowHeader::SetSortColumn(int32_t column, int32_t ascending) {
    column_ = column;
    ascending_ = ascending;
    // Sections are painted on the viewport, so that is the widget to refresh, and all of it, since
    // the arrow may leave one section and enter another.
    viewport()->update();
}

QByteArray CSortArrowHeader::SaveWidths() const {
    std::vector<int32_t> words{static_cast<int32_t>(count())};
    for (int i = 0; i < count(); ++i) words.push_back(static_cast<int32_t>(sectionSize(i)));
    return QByteArray(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(words.size() * sizeof(int32_t)));
}

bool CSortArrowHeader::LoadWidths(const QByteArray& stored) {
    if (stored.size() < static_cast<qsizetype>(sizeof(int32_t))) return false;
    int32_t n = 0;
    std::memcpy(&n, stored.constData(), sizeof n);
    // The count is compared first, so a negative or huge n never reaches the size sum. Three
    // sections need (3 + 1) * 4 = 16 bytes; a longer block passes and its tail is ignored. No
    // section is resized until both tests hold.
    if (n != count() || stored.size() < static_cast<qsizetype>((static_cast<size_t>(n) + 1) * sizeof(int32_t))) return false;
    for (int32_t i = 0; i < n; ++i) {
        int32_t width = 0;
        std::memcpy(&width, stored.constData() + (i + 1) * static_cast<qsizetype>(sizeof(int32_t)), sizeof width);
        resizeSection(i, width);
    }
    return true;
}

void CSortArrowHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    painter->save();
    painter->setClipRect(rect);
    const QPalette& pal = palette();
    painter->fillRect(rect, pal.color(QPalette::Button));
    painter->setPen(pal.color(QPalette::Mid));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    QString text;
    Qt::Alignment align = Qt::AlignLeft;
    if (QAbstractItemModel* m = model()) {
        text = m->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString().left(254);
        const QVariant a = m->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
        if (a.isValid()) align = Qt::Alignment(a.toInt()) & Qt::AlignHorizontal_Mask;
    }
    // Justified or missing alignment falls back to left.
    if (align != Qt::AlignHCenter && align != Qt::AlignRight) align = Qt::AlignLeft;

    QRect textRect = rect;
    // A pressed title moves a little, as a pushed button.
    const bool pressed = (QApplication::mouseButtons() & Qt::LeftButton) != 0 && rect.contains(mapFromGlobal(QCursor::pos()));
    // Only the top moves by 2, so the vertically centred text drops by about 1 pixel.
    if (pressed) textRect.adjust(1, 2, 1, 0);
    const int q = rect.height() / 4;
    const bool arrow = logicalIndex == column_;
    // At height 20, q is 5: the text ends 15 + 5 = 20 pixels before the right edge, while the
    // arrow reaches at most 17 pixels in from it.
    if (arrow) textRect.setRight(textRect.right() - 3 * q);
    textRect.adjust(q, 0, -q, 0);
    if (textRect.left() < textRect.right()) {
        painter->setPen(pal.color(QPalette::ButtonText));
        painter->drawText(textRect, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine),
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    }
    if (arrow) {
        const int r = rect.right(), b = rect.bottom(), top = rect.top();
        const QPen light(pal.color(QPalette::Light), 1), dark(pal.color(QPalette::Dark), 1);
        // In both directions the edges facing the lower right are light and the others dark, so
        // the triangle looks sunken.
        if (ascending_ != 0) {
            const QPoint apex(r - 2 * q, top + q), right(r - q, b - q - 1), left(r - 3 * q - 2, b - q - 1);
            painter->setPen(light);
            painter->drawLine(apex, right);
            painter->drawLine(right, left);
            painter->setPen(dark);
            painter->drawLine(left, apex);
        } else {
            const QPoint right(r - q - 1, top + q), apex(r - 2 * q - 1, b - q), left(r - 3 * q - 1, top + q);
            painter->setPen(light);
            painter->drawLine(right, apex);
            painter->setPen(dark);
            painter->drawLine(apex, left);
            painter->drawLine(left, right);
        }
    }
    painter->restore();
}

}  // namespace sondrel
