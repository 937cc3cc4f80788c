/*
 * Keeps the frame's connection panes in step with the active child window through two Qt signals.
 * One belongs to the child and triggers its fill callback; the other belongs to the MDI area and
 * empties the panes when no visible window is left.
 */
#include "analyser/app/ConnectionPanes.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "appframe/MdiFrame.h"

namespace sondrel {

void SetConnectionPanes(QMdiSubWindow* child, const std::array<QString, 4>& texts) {
    QMdiArea* area = child != nullptr ? child->mdiArea() : nullptr;
    auto* frame = area != nullptr ? qobject_cast<appframe::MdiFrame*>(area->window()) : nullptr;
    if (frame == nullptr) return;
    for (size_t i = 0; i < kConnectionPaneIds.size(); ++i) {
        const int index = frame->PaneIndex(kConnectionPaneIds[i]);
        // PaneIndex gives a negative index for an id the frame lacks; such a pane is skipped and
        // the others are still set.
        if (index >= 0) frame->SetPaneText(index, texts[i]);
    }
}

void ClearConnectionPanesWithLastWindow(appframe::MdiFrame* frame) {
    QObject::connect(frame->Area(), &QMdiArea::subWindowActivated, frame, [frame](QMdiSubWindow* active) {
        if (active != nullptr) return;
        // A closing window is still listed while it hands the activation on: look once it is gone.
        QTimer::singleShot(0, frame, [frame] {
            const QList<QMdiSubWindow*> windows = frame->Area()->subWindowList();
            // Hidden windows still in the list do not count, so they cannot keep old texts in the
            // panes.
            if (std::any_of(windows.begin(), windows.end(), [](const QMdiSubWindow* w) { return w->isVisible(); })) return;
            for (int32_t id : kConnectionPaneIds) {
                if (const int index = frame->PaneIndex(id); index >= 0) frame->SetPaneText(index, QString());
            }
        });
    });
}

void OnBecomingActive(QMdiSubWindow* child, std::function<void()> fill) {
    QObject::connect(child, &QMdiSubWindow::windowStateChanged, child,
                     [fill = std::move(fill)](Qt::WindowStates before, Qt::WindowStates now) {
                         // The signal also reports other state changes: maximising an already
                         // active window has the flag in both states and does not call fill.
                         if (!before.testFlag(Qt::WindowActive) && now.testFlag(Qt::WindowActive)) fill();
                     });
}

}  // namespace sondrel
