// A document template: the document type's strings (the classic newline-separated document
// string: window title, document name, new-file name, filter name, filter extensions, type id,
// type name), the menu bar id its frames show, and the factories of its document and view.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace appframe {

class ChildFrame;
class Document;

class DocTemplate {
public:
    enum DocStringIndex { WindowTitle = 0, DocName, FileNewName, FilterName, FilterExt, RegFileTypeId, RegFileTypeName };
    using DocumentFactory = std::function<Document*()>;
    using ViewFactory = std::function<QWidget*(Document*)>;
    // Makes the child frame around a view; empty: a plain ChildFrame.
    using FrameFactory = std::function<ChildFrame*(Document*, QWidget* view)>;

    DocTemplate(int32_t resourceId, const QString& docString, DocumentFactory document, ViewFactory view,
                FrameFactory frame = {});
    ~DocTemplate();
    DocTemplate(const DocTemplate&) = delete;
    DocTemplate& operator=(const DocTemplate&) = delete;

    int32_t ResourceId() const { return resourceId_; }
    QString DocString(DocStringIndex index) const;
    // The extensions of the filter field (".cap;*.pcap" gives ".cap" and ".pcap").
    QStringList Extensions() const;
    // Whether the path's extension is one of them, without regard to case.
    bool MatchesExtension(const QString& path) const;

    // A new document with one view in a new child frame (not yet placed in a main window).
    // An empty path makes an unnamed document (OnNewDocument), else OnOpenDocument(path).
    // Null when the document refuses.
    Document* CreateDocument(const QString& path);
    ChildFrame* CreateFrame(Document* document);
    // A view of the document alone (single-document windows).
    QWidget* CreateView(Document* document);

    const QList<Document*>& Documents() const { return documents_; }

private:
    friend class Document;
    void Forget(Document* document) { documents_.removeAll(document); }

    int32_t resourceId_;
    QStringList fields_;
    DocumentFactory documentFactory_;
    ViewFactory viewFactory_;
    FrameFactory frameFactory_;
    QList<Document*> documents_;
    int untitledCount_ = 0;
};

}  // namespace appframe
