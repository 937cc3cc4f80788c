// The desktop widget: a small frameless, always-on-top, half-transparent tool window whose
// indicator draws one cell per entity (Verification and Ping bars and lamps). Dragged with
// the left button, a double click brings the main window back, its context menu sets the
// grid, activates the main window or ends the program.
#pragma once

#include <QMenu>
#include <QWidget>

#include <functional>
#include <vector>

#include "pacswatch/app/CAEListCtrl.h"

class CTrafficIndicator : public QWidget {
public:
    explicit CTrafficIndicator(QWidget* parent);
    std::function<std::vector<CAEListCtrl::RowCells>()> source;
    int32_t rows = 1;
    int32_t cols = 1;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CDesktopIcon : public QWidget {
    Q_OBJECT
public:
    CDesktopIcon();
    CTrafficIndicator* Indicator() { return indicator_; }
    // What "Activate AE List" and a double click do, and what "Exit" does.
    std::function<void()> restoreFrame;
    std::function<void()> exitProgram;

    QMenu* ContextMenu() { return &menu_; }
    void PrepareMenu();
    void SetGrid(int32_t size);
    QAction* grid[3];
    QAction* activate;
    QAction* exit;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CTrafficIndicator* indicator_;
    QMenu menu_;
    bool dragging_ = false;
    QPoint origin_;
};
