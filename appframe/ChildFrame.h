// A child window of an MDI main window: one view of a document. Its title is the document's title,
// ":n" when the document has several windows, a header text and "*" while marked modified.
#pragma once

#include <QMdiSubWindow>
#include <QString>

#include "appframe/CommandMap.h"

namespace appframe {

class Document;

// The child title: the document title, ":" and the window number when above 0 (only while that
// keeps the title below 516 characters), the header, "*" when modified; cut to 515 characters.
QString ComposeChildTitle(const QString& documentTitle, int number, const QString& header, bool modified);

class ChildFrame : public QMdiSubWindow, public CommandTarget {
    Q_OBJECT
public:
    ChildFrame(Document* document, QWidget* view);
    ~ChildFrame() override;

    Document* GetDocument() const { return document_; }
    QWidget* View() const { return widget(); }

    void SetWindowNumber(int number);
    int WindowNumber() const { return number_; }
    void SetHeaderText(const QString& header);
    const QString& HeaderText() const { return header_; }
    void SetModifiedMark(bool modified);
    bool ModifiedMark() const { return modified_; }
    virtual void UpdateTitle();

private:
    Document* document_;
    int number_ = 0;
    QString header_;
    bool modified_ = false;
};

}  // namespace appframe
