// A document of the document/view framework: a title, a path, a modified flag, the template that
// made it and the child frames that show it.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "appframe/CommandMap.h"

namespace appframe {

class ChildFrame;
class DocTemplate;

class Document : public QObject, public CommandTarget {
    Q_OBJECT
public:
    Document();
    ~Document() override;

    // A new, unnamed document. True to keep it.
    virtual bool OnNewDocument() { return true; }
    // Reads the file. The base checks that it can be read and says so in an error box naming it.
    virtual bool OnOpenDocument(const QString& path);

    const QString& Title() const { return title_; }
    void SetTitle(const QString& title);
    const QString& PathName() const { return path_; }
    // Sets the path; the title becomes the file's name.
    void SetPathName(const QString& path);
    bool IsModified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    DocTemplate* Template() const { return template_; }
    const QList<ChildFrame*>& Frames() const { return frames_; }
    // Whether the last window went: the document is about to be deleted.
    bool IsClosed() const { return closed_; }
    // Gives every window the number its title shows after ':'.
    void RenumberFrames();

signals:
    void TitleChanged();

protected:
    // The number of the window at position (0-based, in the order the windows were made): 1, 2,
    // ... while the document has several windows, else 0 (no number).
    virtual int WindowNumberOf(const ChildFrame* frame, int position) const;

private:
    friend class DocTemplate;
    friend class ChildFrame;
    void AddFrame(ChildFrame* frame);
    void RemoveFrame(ChildFrame* frame);
    // The last window went: the document leaves its template's list at once and goes later.
    void Close();

    QString title_;
    QString path_;
    bool modified_ = false;
    bool closed_ = false;
    DocTemplate* template_ = nullptr;
    QList<ChildFrame*> frames_;
};

}  // namespace appframe
