// The panes of a main window's status bar, left to right, each as wide as its initial text (or
// its minimum width) and never narrower: one stretch pane takes what the others leave. A window
// too narrow for all of them cuts the panes off at its right edge instead of stacking them.
#pragma once

#include <QList>
#include <QWidget>

class QLabel;

namespace appframe {

class PaneStrip : public QWidget {
    Q_OBJECT
public:
    explicit PaneStrip(QWidget* parent = nullptr);

    // Adds the label as the next pane; a stretch pane takes the width the others leave.
    void AddPane(QLabel* label, bool stretch);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();
    static int FixedWidth(const QLabel* label);

    QList<QLabel*> panes_;
    QList<bool> stretch_;
};

}  // namespace appframe
