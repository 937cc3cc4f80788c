/*
 * Paints a private copy of some bytes as rows of text and turns mouse, wheel and key input into
 * scrolling and selection. Both setters replace bytes_ and end in Reset, which gives the layout
 * the new length before the scroll bars are worked out from it. The layout holds the top address,
 * the caret and the selection, while the vertical bar holds the same position counted in rows.
 * UpdateMetrics carries that position from layout to bar, and scrollContentsBy carries it back.
 */
#include "analyser/app/CHexDumpCtrl.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "analyser/capture/PduListNode.h"

namespace sondrel {

CHexDumpCtrl::CHexDumpCtrl(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("CHexDumpCtrl"));
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    layout_.SetLength(0);
}

int32_t CHexDumpCtrl::LineHeight() const { return QFontMetrics(font()).height(); }
// Rounded up: a column of n characters is never narrower than their text.
int32_t CHexDumpCtrl::CharWidth() const {
    return static_cast<int32_t>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'))));
}

void CHexDumpCtrl::Reset() {
    layout_.SetLength(static_cast<int64_t>(bytes_.size()));
    selecting_ = false;
    UpdateMetrics();
    viewport()->update();
}

void CHexDumpCtrl::SetPduBytes(const PduByteRange* range) {
    bytes_.clear();
    int32_t length = 0;
    // A null range, a failed length query or a length of zero or less leaves the control empty.
    if (range != nullptr && GetPduByteLength(range, &length) == 0 && length > 0) {
        bytes_.resize(static_cast<size_t>(length));
        int32_t copied = length;
        // copied goes in as the room available and comes back as the count written; a failed copy
        // counts as none, so no half-filled buffer is shown.
        if (CopyPduBytes(range, bytes_.data(), &copied) != 0 || copied < 0) copied = 0;
        bytes_.resize(static_cast<size_t>(copied));
    }
    Reset();
}

void CHexDumpCtrl::SetBytes(const uint8_t* bytes, int64_t length) {
    // A null pointer or a length of zero or less makes both ends equal, which assigns nothing.
    bytes_.assign(bytes, bytes + (bytes != nullptr && length > 0 ? length : 0));
    Reset();
}

void CHexDumpCtrl::UpdateMetrics() {
    layout_.SetMetrics(CharWidth(), LineHeight(), viewport()->height());
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::max<int64_t>(layout_.ScrollMax(), 0)));
    bar->setPageStep(std::max(layout_.RowsPerPage(), 1));
    bar->setSingleStep(1);
    // Blocked only from here on: the range change above must still reach the scroll area, which
    // shows or hides the bar by it, while setting the value must not come back through
    // scrollContentsBy.
    const QSignalBlocker block(bar);
    bar->setValue(static_cast<int>(layout_.Top() / HexDumpLayout::kRowBytes));
    const int width = (HexDumpLayout::kCharColumn + 17) * CharWidth();
    // The range is the part that does not fit: text 900 pixels wide in a 600 pixel viewport
    // scrolls from 0 to 300.
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void CHexDumpCtrl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateMetrics();
}

void CHexDumpCtrl::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Qt::white);
    if (bytes_.empty()) return;
    p.setFont(font());
    // Only the horizontal offset is a translation; vertical scrolling comes from the layout's top
    // address, so rows start at y 0.
    p.translate(-horizontalScrollBar()->value(), 0);
    const int32_t cw = CharWidth();
    const int32_t lh = LineHeight();
    // Rounded down to whole rows: a height of 100 with 15 pixel lines gives 90, so a seventh,
    // cut-off row is not drawn.
    const int drawable = viewport()->height() / lh * lh;
    const QPalette& pal = palette();
    const auto length = static_cast<int64_t>(bytes_.size());
    auto cell = [&](int x, int y, const QString& text, bool highlighted) {
        const QRect r(x, y, cw * static_cast<int>(text.size()), lh);
        if (highlighted) p.fillRect(r, pal.color(QPalette::Highlight));
        p.setPen(highlighted ? pal.color(QPalette::HighlightedText) : QColor(Qt::black));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    };
    for (int y = 0, row = 0;; y += lh, ++row) {
        const int64_t address = layout_.Top() + static_cast<int64_t>(row) * HexDumpLayout::kRowBytes;
        // The loop's only way out: the next row would not fit whole, or the bytes have ended.
        if (y + lh > drawable || address >= length) break;
        const size_t count = static_cast<size_t>(std::min<int64_t>(HexDumpLayout::kRowBytes, length - address));
        const uint8_t* bytes = bytes_.data() + address;
        cell(0, y, QString::fromStdString(HexDumpLayout::AddressText(address)), false);
        const std::string hex = HexDumpLayout::HexRow(bytes, count);
        const std::string chars = HexDumpLayout::CharRow(bytes, count);
        for (size_t i = 0; i < count; ++i) {
            const int64_t at = address + static_cast<int64_t>(i);
            // HexOffset serves both as the screen column here and as the index into the row's text
            // below, so the digits and their place stay in step.
            const int hx = (HexDumpLayout::kHexColumn + HexDumpLayout::HexOffset(static_cast<int32_t>(i))) * cw;
            cell(hx, y, QString::fromLatin1(hex.substr(static_cast<size_t>(HexDumpLayout::HexOffset(static_cast<int32_t>(i))), 2)),
                 layout_.Highlighted(at, true));
            cell((HexDumpLayout::kCharColumn + static_cast<int>(i)) * cw, y, QString(QLatin1Char(chars[i])),
                 layout_.Highlighted(at, false));
        }
    }
    // The caret, while there is no selection and the control has the focus.
    int32_t cx = 0, cy = 0, cwidth = 0;
    // The rectangle is in unscrolled coordinates, which the painter's translation shifts along
    // with the text. The fill is translucent, so the character beneath stays readable.
    if (hasFocus() && !layout_.HasSelection() && layout_.CaretRect(&cx, &cy, &cwidth) && cy + lh <= drawable) {
        p.fillRect(QRect(cx, cy, cwidth, lh), QColor(0, 0, 0, 90));
    }
}

void CHexDumpCtrl::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (bytes_.empty() || event->button() != Qt::LeftButton) return;
    // Undoes the shift made in painting: with the bar at 30, a press at x 100 is tested at 130.
    const QPoint at = event->position().toPoint() + QPoint(horizontalScrollBar()->value(), 0);
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // Read before the hit test, which moves the current address to the byte pressed; Shift extends
    // from the old one.
    const int64_t before = layout_.CurrentAddress();
    if (!layout_.HitTest(at.x(), at.y())) return;
    if (shift) {
        layout_.SetSelection(before, layout_.SelectionEndHere());
    } else {
        // A drag starts a selection at the byte pressed; a plain click clears it.
        layout_.ClearSelection();
        pressed_ = true;
        // Kept in viewport coordinates, without the scroll offset, because mouseMoveEvent compares
        // it with a position of the same kind.
        pressAt_ = event->position().toPoint();
    }
    viewport()->update();
}

void CHexDumpCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || bytes_.empty()) return;
    QPoint at = event->position().toPoint();
    // Small movements of a click do not start a selection. With a drag distance of 10, a move of 6
    // across and 4 down adds up to 10 and does.
    if (pressed_ && !selecting_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        selecting_ = true;
        // No hit test has run since the press, so the current address is still that of the byte
        // pressed.
        anchor_ = layout_.CurrentAddress();
        layout_.SetSelection(anchor_, anchor_);
    }
    if (!selecting_) return;
    // Beyond the top or bottom edge each move event scrolls one row, and y is then pulled back
    // inside so that the hit test finds the edge row. The scroll comes first, so the test already
    // uses the new top address.
    if (at.y() < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        at.setY(0);
    } else if (at.y() >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        at.setY(std::max(0, viewport()->height() - 1));
    }
    if (layout_.HitTest(at.x() + horizontalScrollBar()->value(), at.y())) {
        layout_.SetSelection(anchor_, layout_.SelectionEndHere());
        viewport()->update();
    }
}

void CHexDumpCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // Ends the drag only; the selection stays in the layout until a later press changes it.
    pressed_ = false;
    selecting_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CHexDumpCtrl::scrollContentsBy(int, int) {
    const int64_t row = verticalScrollBar()->value();
    // Horizontal scrolling arrives here too, with the row unchanged, and then only the repaint is
    // needed. The bar's absolute value is used, not the deltas, so no error can build up.
    if (row * HexDumpLayout::kRowBytes != layout_.Top()) layout_.ScrollBy(HexDumpLayout::Scroll::Track, row);
    viewport()->update();
}

void CHexDumpCtrl::keyPressEvent(QKeyEvent* event) {
    // The keys move the view, never the bytes: arrows and pages scroll, Home and End go to the
    // first and the last row; every other key (Escape closing a dialog among them) goes on to
    // the window.
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_Home ? QAbstractSlider::SliderToMinimum
                                                                        : QAbstractSlider::SliderToMaximum);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace sondrel
