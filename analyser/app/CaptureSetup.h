// The main window's "Capture Packets" command: the capture sheet with the settings of its pages
// read from and written back to the INI file, the reminder when the capture library is missing,
// and the capture file opened or the gateway's folder imported when a page asks for it.
#pragma once

#include <functional>

namespace appframe {
class DocManager;
class DocTemplate;
}  // namespace appframe

namespace sondrel {

class CMainFrame;

// importData runs Import Data on AppState's import folder when the gateway page asks for its
// folder to be analysed.
void RunCapturePackets(CMainFrame* frame, appframe::DocManager& documents, appframe::DocTemplate* captureTemplate,
                       const std::function<void()>& importData = {});

}  // namespace sondrel
