/*
 * Maps a small set of integer-coded calls onto QToolButton properties, with align_ remembering the
 * last accepted alignment.
 */
#include "deidentify/app/CHoverButton.h"

CHoverButton::CHoverButton(const QString& text, QWidget* parent) : QToolButton(parent) {
    setText(text);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

int32_t CHoverButton::SetFlat(bool flat, bool redraw) {
    setAutoRaise(flat);
    if (redraw) update();
    return 0;
}

int32_t CHoverButton::SetAlign(int32_t align, bool redraw) {
    if (align < 0 || align > 2) return 4;
    align_ = align;
    setToolButtonStyle(align == 1 ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    // Qt has no style for an icon after the text, so alignment 2 mirrors the beside-icon layout
    // from right to left.
    setLayoutDirection(align == 2 ? Qt::RightToLeft : Qt::LeftToRight);
    if (redraw) update();
    return 0;
}

int32_t CHoverButton::SetIcon(const QIcon& icon) {
    setIcon(icon);
    return icon.isNull() ? 1 : 0;
}
