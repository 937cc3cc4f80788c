// The main frame's four connection panes (requestor address, acceptor address, requestor port,
// acceptor port): a connection window fills them when it becomes the active window, a DICOM file
// window empties them, and so does the close of the last window.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class QMdiSubWindow;

namespace appframe {
class MdiFrame;
}

namespace sondrel {

// Pane ids 61252, 61253, 61254 and 61255, in that order.
inline constexpr std::array<int32_t, 4> kConnectionPaneIds{61252, 61253, 61254, 61255};

// Sets the panes of the frame that holds the child window; nothing when it has none.
void SetConnectionPanes(QMdiSubWindow* child, const std::array<QString, 4>& texts);

// Empties the panes once the frame's last child window has closed.
void ClearConnectionPanesWithLastWindow(appframe::MdiFrame* frame);

// Calls fill each time the child becomes the active window of its area.
void OnBecomingActive(QMdiSubWindow* child, std::function<void()> fill);

}  // namespace sondrel
