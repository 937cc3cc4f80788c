/*
 * Shows a label that opens its link on a left click and colours itself by state. The setters and
 * the enter and leave events change a field and then call ApplyLook, which writes font and colour
 * into the widget, so a state change without that call would not show. A click goes through
 * OpenLink, whose result either marks the link visited or is turned into a message by
 * OpenErrorText.
 */
#include "appframe/HyperlinkStatic.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>

#include "appframe/Boxes.h"
#include "appframe/Launcher.h"

namespace appframe {

QString OpenErrorText(int code) {
    QString reason;
    switch (code) {
    case 0: reason = QStringLiteral("The operating system is out\nof memory or resources."); break;
    case 2: reason = QStringLiteral("The specified file was not found."); break;
    case 3: reason = QStringLiteral("The specified path was not found."); break;
    case 5: reason = QStringLiteral("The operating system denied\naccess to the specified file."); break;
    case 8: reason = QStringLiteral("There was not enough memory to complete the operation."); break;
    case 11: reason = QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."); break;
    case 26: reason = QStringLiteral("A sharing violation occurred. "); break;
    case 27: reason = QStringLiteral("The filename association is\nincomplete or invalid."); break;
    case 28: reason = QStringLiteral("The DDE transaction could not\nbe completed because the request timed out."); break;
    case 29: reason = QStringLiteral("The DDE transaction failed."); break;
    case 30: reason = QStringLiteral("The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."); break;
    case 31: reason = QStringLiteral("There is no application associated\nwith the given filename extension."); break;
    case 32: reason = QStringLiteral("The specified dynamic-link library was not found."); break;
    // A code without a text of its own is shown by number: 7 gives "Unknown Error (7) occurred."
    default: reason = QStringLiteral("Unknown Error (%1) occurred.").arg(code); break;
    }
    return QStringLiteral("Unable to open hyperlink:\n\n") + reason;
}

HyperlinkStatic::HyperlinkStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    // The caption doubles as the link until SetLink gives another.
    if (link_.isEmpty()) link_ = text;
    setToolTip(link_);
    ApplyLook();
}

void HyperlinkStatic::SetLink(const QString& link) {
    link_ = link;
    // Only an empty caption is filled in, so a label with its own wording keeps it when the link
    // changes.
    if (text().isEmpty()) setText(link);
    setToolTip(link_);
    FitWindowToText();
}

void HyperlinkStatic::SetColours(const QColor& link, const QColor& visited, const QColor& hover) {
    linkColour_ = link;
    visitedColour_ = visited;
    hoverColour_ = hover;
    ApplyLook();
}

QColor HyperlinkStatic::GetHoverColour() const {
    // With no valid hover colour set, the palette is asked at each call rather than once.
    return hoverColour_.isValid() ? hoverColour_ : QApplication::palette().color(QPalette::Highlight);
}

void HyperlinkStatic::SetVisited(bool visited) {
    visited_ = visited;
    ApplyLook();
}

void HyperlinkStatic::SetUnderline(bool underline) {
    underline_ = underline;
    ApplyLook();
}

void HyperlinkStatic::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    FitWindowToText();
}

// Hovering wins over visited, and visited over the plain link colour.
QColor HyperlinkStatic::CurrentColour() const { return over_ ? GetHoverColour() : visited_ ? visitedColour_ : linkColour_; }

void HyperlinkStatic::ApplyLook() {
    QFont f = font();
    f.setUnderline(underline_);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, CurrentColour());
    setPalette(p);
    update();
}

// Shrinks or grows the label to its text while the alignment decides which edge or centre stays in
// place. Without auto-size the geometry is left alone.
void HyperlinkStatic::FitWindowToText() {
    if (!autoSize_) return;
    const QFontMetrics fm(font());
    const QSize text(fm.horizontalAdvance(this->text()) + 2 * margin() + 2, fm.height() + 2 * margin());
    QRect r = geometry();
    const Qt::Alignment a = alignment();
    // A 40-pixel label with 20-pixel text moves its top down by 10 and its bottom up by 10.
    if (a & Qt::AlignVCenter) r.adjust(0, (r.height() - text.height()) / 2, 0, -(r.height() - text.height()) / 2);
    else r.setBottom(r.top() + text.height() - 1);
    if (a & Qt::AlignHCenter) {
        // A text wider than the label makes d negative, and the label grows to both sides.
        const int d = (r.width() - text.width()) / 2;
        r.adjust(d, 0, -d, 0);
    } else if (a & Qt::AlignRight) {
        // QRect's right edge is left + width - 1, hence the 1: with right at 99 and a width of 60,
        // left becomes 40.
        r.setLeft(r.right() - text.width() + 1);
    } else {
        r.setRight(r.left() + text.width() - 1);
    }
    setGeometry(r);
}

int HyperlinkStatic::OpenLink(const QString& link) { return OpenUrl(link); }

void HyperlinkStatic::ShowOpenError(int code) { ShowBox(QString(), OpenErrorText(code), DcmMbOk | DcmMbIconWarning, window()); }

void HyperlinkStatic::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Letting go outside the label cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const int result = OpenLink(link_.isEmpty() ? text() : link_);
    // Results above 32 mean success; 32 and below are the error codes OpenErrorText words.
    if (result > 32) {
        // While the pointer is still over the label the hover colour stays, and the visited colour
        // appears once it leaves.
        SetVisited(true);
    } else {
        QApplication::beep();
        ShowOpenError(result);
    }
}

void HyperlinkStatic::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    // Set before ApplyLook, which picks the colour from it.
    over_ = true;
    ApplyLook();
}

void HyperlinkStatic::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    over_ = false;
    ApplyLook();
}

}  // namespace appframe
