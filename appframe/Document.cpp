#include "appframe/Document.h"

#include <QFile>
#include <QFileInfo>

#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"

namespace appframe {

Document::Document() = default;

Document::~Document() {
    if (template_ != nullptr && !closed_) template_->Forget(this);
}

void Document::Close() {
    if (closed_) return;
    closed_ = true;
    if (template_ != nullptr) template_->Forget(this);
    deleteLater();
}

bool Document::OnOpenDocument(const QString& path) {
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("Cannot open the file:\n") + path);
        return false;
    }
    return true;
}

void Document::SetTitle(const QString& title) {
    title_ = title;
    for (ChildFrame* f : frames_) f->UpdateTitle();
    emit TitleChanged();
}

void Document::SetPathName(const QString& path) {
    path_ = path;
    SetTitle(QFileInfo(path).fileName());
}

void Document::AddFrame(ChildFrame* frame) {
    frames_.append(frame);
    for (int i = 0; i < frames_.size(); ++i) frames_[i]->SetWindowNumber(frames_.size() > 1 ? i + 1 : 0);
}

void Document::RemoveFrame(ChildFrame* frame) {
    frames_.removeAll(frame);
    for (int i = 0; i < frames_.size(); ++i) frames_[i]->SetWindowNumber(frames_.size() > 1 ? i + 1 : 0);
}

}  // namespace appframe
