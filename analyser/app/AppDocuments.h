// The analyser's two document types: the capture document (template 129, CKelvoZeptDoc.h, shown
// in connection windows) and the DICOM file document (template 130, CDicomDoc.h, shown in DICOM
// file windows, CDicomFrame.h).
#pragma once

#include <QLabel>

#include <vector>

#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "appframe/CommandMap.h"
#include "appframe/Document.h"

class CCapturedAssociation;

namespace appframe {
class ChildFrame;
class DocManager;
class DocTemplate;
}

namespace sondrel {

// The capture document template's window: a connection window with its sheet.
appframe::ChildFrame* MakeCaptureFrame(appframe::Document* document, QWidget* view);
QWidget* MakeCaptureSheet(appframe::Document* document);
// Adds the capture document's template (resource 129, a connection window with its sheet) to
// `docs`, as the window program registers it, and returns it.
appframe::DocTemplate* AddCaptureTemplate(appframe::DocManager& docs);

inline constexpr const char* kCaptureDocString =
    "\nSondrel\nCapture\nCapture(*.cap ; *.pcap; *.pcapng; *.gz; *.dnm; *.5vw; *.enc; *.trc; *.fdc; *.syc)\n"
    ".cap;*.pcap;*.pcapng;*.gz;*.dnm;*.5vw;*.enc;*.trc;*.fdc;*.syc\nSondrel.Capture.Document\nSondrel Capture Document";
inline constexpr const char* kDicomDocString =
    "\nSondrel\nDICOM\nDICOM(*.dcm)\n.dcm\nSondrel.DICOM.Document\nSondrel Dicom Document";

// A plain view that shows the document's path.
class DocumentView : public QLabel, public appframe::CommandTarget {
    Q_OBJECT
public:
    explicit DocumentView(appframe::Document* document);
};

// Frees one analysed association as the program's exit does: its connection, its lists, its
// temporary report file (and the ".tmp" beside it).
void FreeAnalysedAssociation(CCapturedAssociation* association);

}  // namespace sondrel
