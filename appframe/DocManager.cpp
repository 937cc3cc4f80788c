/*
 * Finds or creates the document for a path and hands it to the host for display. File opening,
 * from a dialog or the recent list, ends in OpenDocumentFile, which picks the template, looks for
 * an open document and only then creates one. The templates list the documents, and the manager
 * deletes those still listed when it ends.
 */
#include "appframe/DocManager.h"

#include <QFileInfo>

#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/FileDialogs.h"
#include "appframe/RecentFileList.h"

namespace appframe {

namespace {
QString Absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }
}  // namespace

DocManager::DocManager() = default;

// Runs while the templates still exist. The loop walks a copy of the list, so a deletion that
// changes the template's own list cannot upset it.
DocManager::~DocManager() {
    for (auto& t : templates_) {
        for (Document* d : QList<Document*>(t->Documents())) delete d;
    }
}

DocTemplate* DocManager::AddTemplate(std::unique_ptr<DocTemplate> docTemplate) {
    templates_.push_back(std::move(docTemplate));
    return templates_.back().get();
}

DocTemplate* DocManager::ChooseTemplate(const QString& path) const {
    for (const auto& t : templates_) {
        if (t->MatchesExtension(path)) return t.get();
    }
    return templates_.empty() ? nullptr : templates_.front().get();
}

Document* DocManager::FindOpenDocument(const QString& path) const {
    const QString wanted = Absolute(path);
    for (const auto& t : templates_) {
        for (Document* d : t->Documents()) {
            if (!d->PathName().isEmpty() && Absolute(d->PathName()) == wanted) return d;
        }
    }
    return nullptr;
}

// Takes over the document: if the host refuses, it is deleted and the caller gets null. Without a
// host it is returned unshown.
Document* DocManager::Show(Document* document) {
    if (document == nullptr) return nullptr;
    if (host_ != nullptr && !host_->ShowDocument(document)) {
        delete document;
        return nullptr;
    }
    return document;
}

Document* DocManager::OpenDocumentFile(const QString& path) {
    DocTemplate* chosen = chooser_ && !path.isEmpty() ? chooser_(path) : nullptr;
    if (chosen == nullptr) chosen = preferred_ != nullptr ? preferred_ : ChooseTemplate(path);
    // Cleared before any return, so an empty path or an already open file also uses up the
    // preference.
    preferred_ = nullptr;
    if (chosen == nullptr || path.isEmpty()) return nullptr;
    if (Document* open = FindOpenDocument(path)) {
        if (host_ != nullptr) host_->ActivateDocument(open);
        if (recent_ != nullptr) recent_->Add(open->PathName());
        return open;
    }
    Document* doc = Show(chosen->CreateDocument(path));
    if (doc != nullptr && recent_ != nullptr) recent_->Add(doc->PathName());
    return doc;
}

Document* DocManager::NewDocument(DocTemplate* docTemplate) {
    if (docTemplate == nullptr) return nullptr;
    return Show(docTemplate->CreateDocument(QString()));
}

Document* DocManager::OpenRecentFile(int index) {
    if (recent_ == nullptr || index < 0 || index >= recent_->Entries().size()) return nullptr;
    // The path is copied first because opening can change the recent list, after which index may
    // mean another entry.
    const QString path = recent_->Entries().at(index);
    Document* doc = OpenDocumentFile(path);
    if (doc == nullptr) recent_->Remove(path);
    return doc;
}

Document* DocManager::OpenWithTemplate(DocTemplate* docTemplate, const FileDialogOptions& options, QWidget* parent) {
    // Set before the dialog; OpenDocumentFile clears it after a choice, the branch below after a
    // cancel.
    preferred_ = docTemplate;
    const std::optional<QString> path = GetFileName(parent, options);
    if (!path) {
        preferred_ = nullptr;
        return nullptr;
    }
    return OpenDocumentFile(*path);
}

Document* DocManager::DoFileOpen(QWidget* parent) {
    QString filter;
    for (const auto& t : templates_) {
        QStringList patterns;
        for (const QString& e : t->Extensions()) patterns << QLatin1Char('*') + e;
        // Each template with extensions adds a name and its patterns, such as "Name|*.a;*.b|"; one
        // without extensions gets no entry.
        if (!patterns.isEmpty()) filter += t->DocString(DocTemplate::FilterName) + QLatin1Char('|') + patterns.join(QLatin1Char(';')) + QLatin1Char('|');
    }
    filter += QStringLiteral("All Files (*.*)|*|");
    FileDialogOptions options;
    options.title = QStringLiteral("Open");
    options.filter = filter;
    const std::optional<QString> path = GetFileName(parent, options);
    if (!path) return nullptr;
    return OpenDocumentFile(*path);
}

}  // namespace appframe
