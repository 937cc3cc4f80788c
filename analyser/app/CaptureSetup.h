// The main window's "Capture Packets" command: the capture sheet with the settings of its pages
// read from and written back to the INI file, the reminder when the capture library is missing,
// and the capture file opened when the page asks for it.
#pragma once

namespace appframe {
class DocManager;
class DocTemplate;
}  // namespace appframe

namespace sondrel {

class CMainFrame;

void RunCapturePackets(CMainFrame* frame, appframe::DocManager& documents, appframe::DocTemplate* captureTemplate);

}  // namespace sondrel
