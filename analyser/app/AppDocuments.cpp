/*
 * Supplies the factories behind the capture document template and frees an association together
 * with what hangs on it. The frame factory takes the document and the sheet that the other two
 * make, and ties the new frame to its document.
 */
#include "analyser/app/AppDocuments.h"

#include <cstdio>
#include <filesystem>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/DimseMessage.h"
#include "appframe/DocTemplate.h"

namespace sondrel {

void FreeAnalysedAssociation(CCapturedAssociation* association) {
    if (association == nullptr) return;
    FreeAssociationConnection(association);
    DcmFreeMessageList(association->messages);
    FreePduList(&association->pdus);
    if (!association->tempFilePath.empty()) {
        std::error_code ec;
        // Failures go to ec instead of being thrown, so a file that cannot be removed does not
        // stop the delete below.
        std::filesystem::remove(association->tempFilePath, ec);
        std::filesystem::path tmp(association->tempFilePath);
        tmp.replace_extension(".tmp");
        std::filesystem::remove(tmp, ec);
    }
    delete association;
}

QWidget* MakeCaptureSheet(appframe::Document*) { return new CModelessPpsh; }

appframe::ChildFrame* MakeCaptureFrame(appframe::Document* document, QWidget* view) {
    // Both casts are unchecked: this factory fits only a template whose other factories make
    // exactly these two types, as AddCaptureTemplate does.
    auto* doc = static_cast<CKelvoZeptDoc*>(document);
    auto* frame = new CChildFrame(doc, static_cast<CModelessPpsh*>(view));
    doc->AttachFrame(frame);
    return frame;
}

appframe::DocTemplate* AddCaptureTemplate(appframe::DocManager& docs) {
    return docs.AddTemplate(std::make_unique<appframe::DocTemplate>(
        129, QString::fromLatin1(kCaptureDocString), [] { return new CKelvoZeptDoc; }, MakeCaptureSheet, MakeCaptureFrame));
}

DocumentView::DocumentView(appframe::Document* document) {
    setAlignment(Qt::AlignCenter);
    const QString what = document->PathName().isEmpty() ? document->Title() : document->PathName();
    setText(what);
}

}  // namespace sondrel
