// Whether a window system is reachable, told without loading any window library.
#pragma once

namespace appframe {

// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.
bool HasDisplay();

}  // namespace appframe
