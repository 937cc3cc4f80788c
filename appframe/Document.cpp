/*
 * Keeps a document's title, path and window list in step with the frames that show it and the
 * template that lists it. Title changes go through SetTitle, and adding or removing a frame
 * renumbers the rest. A document leaves the template's list once, in Close or else in the
 * destructor.
 */
#include "appframe/Document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"
#include "appframe/PathBytes.h"

namespace appframe {

Document::Document() = default;

Document::~Document() {
    if (template_ != nullptr && !closed_) template_->Forget(this);
}

void Document::Close() {
    if (closed_) return;
    closed_ = true;
    if (template_ != nullptr) template_->Forget(this);
    // Deletion waits for the event loop, so code still running in this document can finish;
    // closed_ keeps the destructor from calling Forget again.
    deleteLater();
}

bool Document::OnOpenDocument(const QString& path) {
    // The file is opened by the bytes of its name, which need not be UTF-8.
    const int fd = ::open(PathBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Opening a folder read-only succeeds, so the type is checked too.
    const bool readable = fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    if (fd >= 0) ::close(fd);
    if (!readable) {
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

// Two frames get 1 and 2; when one goes, the other gets 0.
int Document::WindowNumberOf(const ChildFrame*, int position) const { return frames_.size() > 1 ? position + 1 : 0; }

void Document::RenumberFrames() {
    for (int i = 0; i < frames_.size(); ++i) frames_[i]->SetWindowNumber(WindowNumberOf(frames_[i], i));
}

void Document::AddFrame(ChildFrame* frame) {
    frames_.append(frame);
    RenumberFrames();
}

void Document::RemoveFrame(ChildFrame* frame) {
    frames_.removeAll(frame);
    RenumberFrames();
}

}  // namespace appframe
