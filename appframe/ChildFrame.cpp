/*
 * Ties child windows to their document: each registers on creation, and the last one destroyed
 * closes the document. A change of number, header or mark rebuilds the whole title.
 */
#include "appframe/ChildFrame.h"

#include <QPointer>

#include "appframe/Document.h"

namespace appframe {

namespace {
constexpr int kMaxTitle = 515;
}

QString ComposeChildTitle(const QString& documentTitle, int number, const QString& header, bool modified) {
    QString title = documentTitle;
    if (number > 0) {
        const QString withNumber = title + QLatin1Char(':') + QString::number(number);
        // A number that does not fit is left out whole: 513 characters plus ":2" make 515 and keep
        // it, 514 plus ":2" make 516 and lose it.
        if (withNumber.size() < kMaxTitle + 1) title = withNumber;
    }
    title += header;
    if (modified) title += QLatin1Char('*');
    return title.left(kMaxTitle);
}

ChildFrame::ChildFrame(Document* document, QWidget* view) : document_(document) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWidget(view);
    if (document_ != nullptr) document_->AddFrame(this);
    UpdateTitle();
}

ChildFrame::~ChildFrame() {
    if (document_ == nullptr) return;
    document_->RemoveFrame(this);
    // Asked after this frame has been removed, so an empty list means it was the last.
    if (document_->Frames().isEmpty()) document_->Close();
}

void ChildFrame::SetWindowNumber(int number) {
    number_ = number;
    UpdateTitle();
}

void ChildFrame::SetHeaderText(const QString& header) {
    header_ = header;
    UpdateTitle();
}

void ChildFrame::SetModifiedMark(bool modified) {
    modified_ = modified;
    UpdateTitle();
}

void ChildFrame::UpdateTitle() {
    setWindowTitle(ComposeChildTitle(document_ != nullptr ? document_->Title() : QString(), number_, header_, modified_));
}

}  // namespace appframe
