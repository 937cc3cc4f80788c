// The panes of a main window's status bar, left to right, each as wide as its initial text (or
// its minimum width) and never narrower: one stretch pane takes what the others leave.
//
// A window too narrow for all of them lets panes give way by their importance (the KEY of the
// strip's fitting): the panes of the lowest importance still shown are hidden together, then the
// next, until the rest fit whole beside the room the stretch pane keeps. The stretch pane (the
// window's messages) is never hidden; it takes what is left, less than its room only where
// nothing else is left, and elides its text. A text longer than its pane, in any pane, is drawn
// elided, never cut mid-way.
#pragma once

#include <QLabel>
#include <QList>
#include <QWidget>

namespace appframe {

// A pane's label: its text, elided with "..." where the pane is narrower than the text.
class PaneLabel : public QLabel {
    Q_OBJECT
public:
    explicit PaneLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PaneStrip : public QWidget {
    Q_OBJECT
public:
    explicit PaneStrip(QWidget* parent = nullptr);

    // Adds the label as the next pane, as wide as its text (or minimum width). Where the strip is
    // too narrow, panes of lower `importance` give way first.
    void AddPane(QLabel* label, int importance = 0);
    // Adds the label as the next stretch pane: it takes the width the others leave, is never
    // hidden, and keeps `room` before the other panes give way.
    void AddStretchPane(QLabel* label, int room);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Pane {
        QLabel* label;
        bool stretch;
        int importance;  // of a fixed pane
        int room;        // of a stretch pane
    };

    void Add(const Pane& pane);
    void Arrange();
    // The width the panes of at least `importance` (and the stretch panes with their room) take.
    int WidthFrom(int importance) const;
    static int FixedWidth(const QLabel* label);

    QList<Pane> panes_;
};

}  // namespace appframe
