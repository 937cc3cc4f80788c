// The hex dump: address, hexadecimal and character columns of a copy of the bytes, with a caret
// and a mouse selection (Shift+click extends it). Scrolls by rows; keys scroll and change nothing.
#pragma once

#include <QAbstractScrollArea>

#include <cstdint>
#include <vector>

#include "analyser/app/HexDumpLayout.h"

struct PduByteRange;

namespace sondrel {

class CHexDumpCtrl : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CHexDumpCtrl(QWidget* parent = nullptr);

    // A copy of the range's bytes (none for a range of no bytes).
    void SetPduBytes(const PduByteRange* range);
    void SetBytes(const uint8_t* bytes, int64_t length);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const HexDumpLayout& Layout() const { return layout_; }
    // The pixel height of a row and width of a character of the control's font.
    int32_t LineHeight() const;
    int32_t CharWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateMetrics();
    void Reset();

    std::vector<uint8_t> bytes_;
    HexDumpLayout layout_;
    bool selecting_ = false;
    int64_t anchor_ = 0;
    QPoint pressAt_;
    bool pressed_ = false;
};

}  // namespace sondrel
