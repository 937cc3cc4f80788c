#include "appframe/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace appframe {

namespace {

// Places [start, start + length) inside [low, high): the far side first, then the near side, so
// that a span longer than the range keeps its start (a window keeps its title bar on screen).
int FitSpan(int start, int length, int low, int high) {
    if (start + length > high) start = high - length;
    return std::max(start, low);
}

bool Fitted(const QWidget* window) {
    if (window == nullptr || !window->isWindow()) return false;
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return false;
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Desktop:
    case Qt::SubWindow:
        return false;
    default:
        return true;
    }
}

QMargins FrameOf(const QWidget* window) {
    if (window->windowFlags() & Qt::FramelessWindowHint) return {};
    if (const QWindow* handle = window->windowHandle(); handle != nullptr) {
        const QMargins known = handle->frameMargins();
        if (!known.isNull()) return known;
    }
    return AssumedFrame();
}

class ShowFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow()) FitToScreen(widget);
        }
        return false;
    }
};

}  // namespace

QRect FitInside(const QRect& geometry, const QMargins& frame, const QSize& minimum, const QRect& available) {
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    QSize size = geometry.size().boundedTo(QSize(available.width() - frameWidth, available.height() - frameHeight));
    size = size.expandedTo(minimum);
    const int left = FitSpan(geometry.x() - frame.left(), size.width() + frameWidth, available.left(),
                             available.left() + available.width());
    const int top = FitSpan(geometry.y() - frame.top(), size.height() + frameHeight, available.top(),
                            available.top() + available.height());
    return {QPoint(left + frame.left(), top + frame.top()), size};
}

// A title bar and thin borders, as most window managers draw them.
QMargins AssumedFrame() { return {4, 30, 4, 4}; }

void FitToScreen(QWidget* window) {
    if (!Fitted(window)) return;
    const QRect now = window->geometry();
    QScreen* screen = QGuiApplication::screenAt(now.center());
    if (screen == nullptr) screen = window->screen();
    if (screen == nullptr) return;
    const QRect fitted = FitInside(now, FrameOf(window), window->minimumSize(), screen->availableGeometry());
    // The rectangle without the frame: move() would place the frame, which an unframed window
    // does not have yet.
    if (fitted.topLeft() != now.topLeft()) window->setGeometry(fitted);
    else if (fitted.size() != now.size()) window->resize(fitted.size());
}

namespace {

void FitChild(QMdiSubWindow* child, const QRect& room) {
    if (child->isMaximized() || child->isMinimized() || room.isEmpty()) return;
    const QSize minimum = child->minimumSize().expandedTo(child->minimumSizeHint());
    const QRect fitted = FitInside(child->geometry(), QMargins(), minimum, room);
    if (fitted != child->geometry()) child->setGeometry(fitted);
}

constexpr const char* kMdiAreaFitted = "appframeChildrenFitted";

// Keeps the children of an area inside it whenever its viewport shows or changes size while
// shown: a child opened before the main window had its size is fitted once it has.
class MdiAreaFit : public QObject {
public:
    explicit MdiAreaFit(QMdiArea* area) : QObject(area), area_(area) { area->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == area_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize) && area_->isVisible()) {
            // After the area has placed its children and set its scroll bars for the new size.
            QMetaObject::invokeMethod(this, [this] { FitAll(); }, Qt::QueuedConnection);
        }
        return false;
    }
    void FitAll() {
        for (QMdiSubWindow* child : area_->subWindowList()) FitChild(child, area_->viewport()->rect());
    }

private:
    QMdiArea* area_;
};

}  // namespace

void FitToMdiArea(QMdiSubWindow* child) {
    QMdiArea* area = child != nullptr ? child->mdiArea() : nullptr;
    if (area == nullptr) return;
    if (!area->property(kMdiAreaFitted).toBool()) {
        area->setProperty(kMdiAreaFitted, true);
        new MdiAreaFit(area);
    }
    if (area->viewport()->isVisible()) FitChild(child, area->viewport()->rect());
}

void KeepWindowsOnScreen() {
    if (qApp == nullptr) return;
    static ShowFilter* filter = nullptr;
    if (filter == nullptr) {
        filter = new ShowFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

}  // namespace appframe
