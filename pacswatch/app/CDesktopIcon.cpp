/*
 * Draws the small desktop widget and handles its mouse and menu. At each paint the indicator pulls
 * fresh cells through its source callback, lays them out in a grid and draws bars and lamps. The
 * surrounding window moves itself, stores the chosen grid size in the settings and reaches the
 * rest of the program only through its two callbacks, which may be empty.
 */
#include "pacswatch/app/CDesktopIcon.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "pacswatch/app/OrlinthSettings.h"
#include "pacswatch/app/TrafficGeometry.h"

namespace {

// Any state other than the two tested is yellow.
QColor LampColour(int32_t state) {
    if (state == ProbeNoAnswer) return QColor(255, 0, 0);
    if (state == ProbeAnswered) return QColor(0, 255, 0);
    return QColor(255, 255, 0);
}

// A rectangle outlined with the pen and filled with the brush, right and bottom edges excluded.
void Box(QPainter& p, const IntRect& r, const QColor& colour, Qt::BrushStyle style) {
    // drawRect with a one-pixel pen reaches one pixel past its width, hence w - 1: for left 2 and
    // right 7 both fill and outline cover columns 2 to 6. Empty parts, such as a bar at zero
    // height, are skipped.
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    p.fillRect(QRect(r.left, r.top, w, h), QBrush(colour, style));
    p.setPen(colour);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(r.left, r.top, w - 1, h - 1));
}

}  // namespace

CTrafficIndicator::CTrafficIndicator(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to the CDesktopIcon beneath, which does the dragging, double click
    // and menu.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    rows = OrlinthSettings::Instance().IconRows();
    cols = OrlinthSettings::Instance().IconCols();
}

void CTrafficIndicator::paintEvent(QPaintEvent*) {
    if (!source) return;
    const std::vector<CAEListCtrl::RowCells> cells = source();
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const IntRect client{0, 0, width(), height()};
    const std::vector<IntRect> rects = GridCells(client, rows, cols, cells.size());
    // The cells are indexed by the rectangles' count, so GridCells must not return more rectangles
    // than the number of cells it is given.
    for (size_t i = 0; i < rects.size(); ++i) {
        const CAEListCtrl::RowCells& c = cells[i];
        const CellLayout l = LayOutCell(rects[i], c.echoPercent, c.pingPercent);
        // Red hatching marks the missing part of a bar, solid blue the reached part. The baseline
        // and lamps come last so that they lie on top.
        Box(p, l.verificationEmpty, QColor(255, 0, 0), Qt::FDiagPattern);
        Box(p, l.verificationFilled, QColor(0, 0, 255), Qt::SolidPattern);
        Box(p, l.pingEmpty, QColor(255, 0, 0), Qt::FDiagPattern);
        Box(p, l.pingFilled, QColor(0, 0, 255), Qt::SolidPattern);
        p.setPen(Qt::black);
        p.drawLine(rects[i].left + 1, l.baseline, rects[i].right - 1, l.baseline);
        Box(p, l.verificationLamp, LampColour(c.echoState), Qt::SolidPattern);
        Box(p, l.pingLamp, LampColour(c.pingState), Qt::SolidPattern);
    }
}

CDesktopIcon::CDesktopIcon() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Orlinth");
    setWindowOpacity(127.0 / 255.0);
    resize(53, 52);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    indicator_ = new CTrafficIndicator(this);
    layout->addWidget(indicator_);
    setStyleSheet("CDesktopIcon { border: 1px solid black; }");

    for (int i = 0; i < 3; ++i) {
        grid[i] = menu_.addAction(QString("%1x%1").arg(i + 1));
        grid[i]->setCheckable(true);
        // triggered fires on a user's choice but not on setChecked, so PrepareMenu can set the
        // ticks without calling SetGrid. The index is captured by value: entry 0 sets a 1x1 grid.
        connect(grid[i], &QAction::triggered, this, [this, i] { SetGrid(i + 1); });
    }
    menu_.addSeparator();
    activate = menu_.addAction("Activate AE List");
    menu_.addSeparator();
    exit = menu_.addAction("Exit");
    // The callback is looked up when the entry is chosen, so it can be assigned after
    // construction.
    connect(activate, &QAction::triggered, this, [this] {
        if (restoreFrame) restoreFrame();
    });
    connect(exit, &QAction::triggered, this, [this] {
        if (exitProgram) exitProgram();
    });
}

void CDesktopIcon::PrepareMenu() {
    const int32_t r = indicator_->rows, c = indicator_->cols;
    // Only square grids from 1 to 3 have an entry; for other settings the menu keeps its present
    // ticks.
    if (r != c || r < 1 || r > 3) return;
    for (int i = 0; i < 3; ++i) {
        grid[i]->setChecked(i + 1 == r);
        // The current size is ticked and disabled, so choosing it again cannot remove its tick.
        // With a 2x2 grid this is grid[1].
        grid[i]->setEnabled(i + 1 != r);
    }
}

void CDesktopIcon::SetGrid(int32_t size) {
    indicator_->rows = size;
    indicator_->cols = size;
    // Stored as well as shown, because a new indicator takes its rows and columns from the
    // settings.
    OrlinthSettings::Instance().SetIconGrid(size, size);
    indicator_->repaint();
}

void CDesktopIcon::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        origin_ = event->position().toPoint();
        // Where the window system refuses to let a program place its windows, it moves them itself.
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) dragging_ = false;
    }
    QWidget::mousePressEvent(event);
}

void CDesktopIcon::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void CDesktopIcon::mouseMoveEvent(QMouseEvent* event) {
    // Both points are relative to the window. Pressed at (10, 10) and now at (15, 12), the window
    // moves by (5, 2), which puts the pressed point back under the pointer.
    if (dragging_) move(pos() + event->position().toPoint() - origin_);
    QWidget::mouseMoveEvent(event);
}

void CDesktopIcon::mouseDoubleClickEvent(QMouseEvent* event) {
    if (restoreFrame) restoreFrame();
    QWidget::mouseDoubleClickEvent(event);
}

void CDesktopIcon::contextMenuEvent(QContextMenuEvent* event) {
    PrepareMenu();
    menu_.popup(event->globalPos());
}
