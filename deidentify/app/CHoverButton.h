// The sheet's command buttons: a raised tool button with its icon above its text. Flat buttons
// rise under the mouse (Qt's auto-raise); the sheet uses raised ones.
#pragma once

#include <QIcon>
#include <QToolButton>

#include <cstdint>

class CHoverButton : public QToolButton {
    Q_OBJECT
public:
    explicit CHoverButton(const QString& text, QWidget* parent = nullptr);

    // Returns 0.
    int32_t SetFlat(bool flat, bool redraw = true);
    // 0 image left of the text, 1 above it, 2 right of it: 0; any other value 4 and no change.
    int32_t SetAlign(int32_t align, bool redraw = true);
    int32_t Align() const { return align_; }
    // Returns 0, or 1 for a null icon (the button then has none).
    int32_t SetIcon(const QIcon& icon);

private:
    int32_t align_ = 0;
};
