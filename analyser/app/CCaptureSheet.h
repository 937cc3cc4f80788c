// The "Capture Packets" sheet: the live-capture page when the capture library is there, then the
// gateway page. While a capture or a relay runs the sheet cannot be closed; when it closes, their
// threads have ended.
#pragma once

#include "analyser/app/CGatewayCapturePg.h"
#include "analyser/app/CWinpcapCapturePg.h"
#include "appframe/PropertySheet.h"

class QCloseEvent;
class QKeyEvent;

namespace sondrel {

class CCaptureSheet : public appframe::PropertySheet {
    Q_OBJECT
public:
    explicit CCaptureSheet(const QString& caption, QWidget* parent = nullptr);
    ~CCaptureSheet() override;

    // Null when the capture library is not there.
    CWinpcapCapturePg* WinpcapPage() const { return winpcap_; }
    CGatewayCapturePg* GatewayPage() const { return gateway_; }

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Capturing() const { return (winpcap_ != nullptr && winpcap_->Capturing()) || gateway_->Running(); }
    CWinpcapCapturePg* winpcap_ = nullptr;
    CGatewayCapturePg* gateway_ = nullptr;
};

}  // namespace sondrel
