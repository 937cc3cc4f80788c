// The analyser's two document types as far as this version has them: the capture document
// (template 129) and the DICOM file document (template 130). Their windows come later; for now
// each shows what it holds in a plain view.
#pragma once

#include <QLabel>

#include <vector>

#include "appframe/CommandMap.h"
#include "appframe/Document.h"

class CCapturedAssociation;

namespace sondrel {

inline constexpr const char* kCaptureDocString =
    "\nSondrel\nCapture\nCapture(*.cap ; *.pcap; *.dnm; *.5vw; *.enc; *.trc; *.fdc; *.syc)\n"
    ".cap;*.pcap;*.dnm;*.5vw;*.enc;*.trc;*.fdc;*.syc\nSondrel.Capture.Document\nSondrel Capture Document";
inline constexpr const char* kDicomDocString =
    "\nSondrel\nDICOM\nDICOM(*.dcm)\n.dcm\nSondrel.DICOM.Document\nSondrel Dicom Document";

class CKelvoZeptDoc : public appframe::Document {
    Q_OBJECT
public:
    ~CKelvoZeptDoc() override;
    // Unnamed: results of the live parse thread when the dynamic-open flag is set (it is cleared
    // and every analysed association taken), else an import.
    bool OnNewDocument() override;
    bool IsDynamic() const { return dynamic_; }
    const std::vector<CCapturedAssociation*>& Associations() const { return associations_; }

private:
    bool dynamic_ = false;
    std::vector<CCapturedAssociation*> associations_;
};

class CDicomDoc : public appframe::Document {
    Q_OBJECT
};

// The plain view both documents show until their windows exist.
class DocumentView : public QLabel, public appframe::CommandTarget {
    Q_OBJECT
public:
    explicit DocumentView(appframe::Document* document);
};

// Frees one analysed association as the program's exit does: its connection, its lists, its
// temporary report file (and the ".tmp" beside it).
void FreeAnalysedAssociation(CCapturedAssociation* association);

}  // namespace sondrel
