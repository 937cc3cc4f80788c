/*
 * Ties a document type to the factories for its document, view and frame, and keeps the list of
 * documents it made. CreateDocument links the new document to the template before loading it;
 * views and frames are made separately, when CreateFrame is called.
 */
#include "appframe/DocTemplate.h"

#include <QFileInfo>

#include "appframe/ChildFrame.h"
#include "appframe/Document.h"

namespace appframe {

DocTemplate::DocTemplate(int32_t resourceId, const QString& docString, DocumentFactory document, ViewFactory view,
                         FrameFactory frame)
    : resourceId_(resourceId),
      fields_(docString.split(QLatin1Char('\n'))),
      documentFactory_(std::move(document)),
      viewFactory_(std::move(view)),
      frameFactory_(std::move(frame)) {}

// Documents may outlive the template; clearing their back pointer keeps them from reaching a
// destroyed object.
DocTemplate::~DocTemplate() {
    for (Document* d : documents_) d->template_ = nullptr;
}

QString DocTemplate::DocString(DocStringIndex index) const { return fields_.value(index); }

// Turns "*.abc; .xyz" into ".abc" and ".xyz". The dot stays, as MatchesExtension compares with it.
QStringList DocTemplate::Extensions() const {
    QStringList out;
    for (QString e : DocString(FilterExt).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        e = e.trimmed();
        if (e.startsWith(QLatin1Char('*'))) e.remove(0, 1);
        if (!e.isEmpty()) out << e;
    }
    return out;
}

bool DocTemplate::MatchesExtension(const QString& path) const {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    // Only the last suffix counts: "a.tar.gz" gives ".gz".
    const QString ext = name.mid(dot);
    for (const QString& e : Extensions()) {
        if (ext.compare(e, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

Document* DocTemplate::CreateDocument(const QString& path) {
    Document* doc = documentFactory_();
    if (doc == nullptr) return nullptr;
    doc->template_ = this;
    documents_.append(doc);
    bool ok;
    if (path.isEmpty()) {
        ok = doc->OnNewDocument();
        // The counter rises only when the document chose no title itself, so the first such one
        // gets the name followed by 1.
        if (ok && doc->Title().isEmpty()) doc->SetTitle(DocString(DocName) + QString::number(++untitledCount_));
    } else {
        ok = doc->OnOpenDocument(path);
        if (ok) doc->SetPathName(path);
    }
    if (!ok) {
        delete doc;
        return nullptr;
    }
    return doc;
}

// Without a view factory an empty widget stands in, so the frame still has a view.
QWidget* DocTemplate::CreateView(Document* document) { return viewFactory_ ? viewFactory_(document) : new QWidget; }

ChildFrame* DocTemplate::CreateFrame(Document* document) {
    QWidget* view = CreateView(document);
    ChildFrame* frame = frameFactory_ ? frameFactory_(document, view) : new ChildFrame(document, view);
    return frame;
}

}  // namespace appframe
