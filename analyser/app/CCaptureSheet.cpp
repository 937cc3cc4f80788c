#include "analyser/app/CCaptureSheet.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>

namespace sondrel {

CCaptureSheet::CCaptureSheet(const QString& caption, QWidget* parent) : PropertySheet(caption, parent) {
    setObjectName(QStringLiteral("CCaptureSheet"));
    auto page = std::make_unique<CWinpcapCapturePg>(this);
    if (page->IsLibraryLoaded()) {
        winpcap_ = page.release();
        winpcap_->SetSheet(this);
        AddPage(winpcap_);
    }
    gateway_ = new CGatewayCapturePg(this);
    gateway_->SetSheet(this);
    AddPage(gateway_);
    // The pages have their own buttons; the sheet's row goes.
    for (QDialogButtonBox* box : findChildren<QDialogButtonBox*>()) box->hide();
}

CCaptureSheet::~CCaptureSheet() {
    if (winpcap_ != nullptr) {
        winpcap_->Abort();
        winpcap_->WaitForThreads();
    }
}

void CCaptureSheet::reject() {
    // "Analyze" ends the sheet only while idle; nothing else may close it during a capture.
    if (Capturing()) return;
    PropertySheet::reject();
}

void CCaptureSheet::done(int result) {
    if (winpcap_ != nullptr) {
        // Closed from outside during a capture (the program's shutdown): end it at once, then wait.
        if (winpcap_->Capturing()) winpcap_->Abort();
        winpcap_->WaitForThreads();
    }
    if (gateway_->Running()) gateway_->Stop();
    PropertySheet::done(result);
}

void CCaptureSheet::closeEvent(QCloseEvent* event) {
    if (Capturing()) {
        event->ignore();
        return;
    }
    PropertySheet::closeEvent(event);
}

void CCaptureSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && Capturing()) {
        event->accept();
        return;
    }
    PropertySheet::keyPressEvent(event);
}

}  // namespace sondrel
