// A label that is a hyperlink: underlined text in the link, visited or hover colour, a hand
// pointer, the link as tooltip; a click opens the link (desktop, then xdg-open) and a failure
// beeps and says why.
#pragma once

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <QString>

namespace appframe {

// "Unable to open hyperlink:\n\n" and the text of the classic error code.
QString OpenErrorText(int code);

class HyperlinkStatic : public QLabel {
    Q_OBJECT
public:
    explicit HyperlinkStatic(const QString& text = {}, QWidget* parent = nullptr);

    void SetLink(const QString& link);
    QString GetLink() const { return link_; }
    // An invalid hover colour means the system highlight colour.
    void SetColours(const QColor& link, const QColor& visited, const QColor& hover = QColor());
    QColor GetLinkColour() const { return linkColour_; }
    QColor GetVisitedColour() const { return visitedColour_; }
    QColor GetHoverColour() const;
    void SetVisited(bool visited);
    bool IsVisited() const { return visited_; }
    void SetHandCursor(const QCursor& cursor) { setCursor(cursor); }
    void SetUnderline(bool underline);
    bool IsUnderline() const { return underline_; }
    void SetAutoSize(bool autoSize);
    bool IsAutoSize() const { return autoSize_; }
    bool IsMouseOver() const { return over_; }
    // The colour the text is drawn in now.
    QColor CurrentColour() const;

    // Above 32 on success, else an error code (2: nothing could open it).
    virtual int OpenLink(const QString& link);
    virtual void ShowOpenError(int code);
    // Fits the width (and height) to the text; a right-aligned label keeps its right edge, a
    // centred one its centre.
    void FitWindowToText();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ApplyLook();

    QString link_;
    QColor linkColour_{0, 0, 0xEE};
    QColor visitedColour_{0x55, 0x1A, 0x8B};
    QColor hoverColour_;
    bool over_ = false;
    bool visited_ = false;
    bool underline_ = true;
    bool autoSize_ = true;
};

}  // namespace appframe
