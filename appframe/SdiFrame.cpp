/*
 * Shows one document at a time as the central widget of a main window, which registers as the
 * document manager's host for its own lifetime.
 */
#include "appframe/SdiFrame.h"

#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"

namespace appframe {

SdiFrame::SdiFrame(DocManager& documents, CommandMap& commands) : documents_(documents), commands_(commands) {
    documents_.SetHost(this);
    UpdateFrameTitle();
}

SdiFrame::~SdiFrame() {
    documents_.SetHost(nullptr);
    // The view goes before its document, so that it can't outlive the object it was created for.
    delete centralWidget();
    delete document_.data();
}

bool SdiFrame::ShowDocument(Document* document) {
    DocTemplate* t = document->Template();
    if (t == nullptr) return false;
    QWidget* old = centralWidget();
    Document* previous = document_.data();
    setCentralWidget(t->CreateView(document));
    delete old;
    delete previous;
    document_ = document;
    connect(document, &Document::TitleChanged, this, &SdiFrame::UpdateFrameTitle);
    UpdateFrameTitle();
    commands_.UpdateAll();
    return true;
}

void SdiFrame::ActivateDocument(Document*) { activateWindow(); }

std::vector<const CommandTarget*> SdiFrame::Route() const {
    // Runs from the view outwards to the application's target; every entry but the frame itself
    // may be null.
    return {dynamic_cast<const CommandTarget*>(centralWidget()), document_.data(), this, appTarget_};
}

void SdiFrame::UpdateFrameTitle() {
    setWindowTitle(document_ ? AppTitle() + QStringLiteral(" - ") + document_->Title() : AppTitle());
}

}  // namespace appframe
