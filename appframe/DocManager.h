// The registered document templates and the opening of documents: the choice of template by
// extension (case-blind, registration order, no match: the first), a preferred template that the
// next open consumes, a file already open is activated instead of opened again, the recent-file
// list follows every open.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace appframe {
struct FileDialogOptions;
}
#include <vector>

namespace appframe {

class DocTemplate;
class Document;
class RecentFileList;

// The main window that shows documents (an MDI or SDI frame).
class FrameHost {
public:
    virtual ~FrameHost() = default;
    // Places a new document in a window and shows it; false when it cannot.
    virtual bool ShowDocument(Document* document) = 0;
    virtual void ActivateDocument(Document* document) = 0;
};

class DocManager {
public:
    DocManager();
    ~DocManager();
    DocManager(const DocManager&) = delete;
    DocManager& operator=(const DocManager&) = delete;

    DocTemplate* AddTemplate(std::unique_ptr<DocTemplate> docTemplate);
    const std::vector<std::unique_ptr<DocTemplate>>& Templates() const { return templates_; }

    void SetHost(FrameHost* host) { host_ = host; }
    void SetRecentFileList(RecentFileList* recent) { recent_ = recent; }
    RecentFileList* Recent() const { return recent_; }

    void SetPreferredTemplate(DocTemplate* docTemplate) { preferred_ = docTemplate; }
    DocTemplate* PreferredTemplate() const { return preferred_; }

    // A choice of template by the file's content: when set and it names a template for the path,
    // that template opens it, whatever the preference or the extension.
    void SetContentChooser(std::function<DocTemplate*(const QString& path)> chooser) { chooser_ = std::move(chooser); }

    // The template whose extensions hold the path's; the first when none does.
    DocTemplate* ChooseTemplate(const QString& path) const;
    Document* FindOpenDocument(const QString& path) const;

    // Opens the path with the template its content names, else the preferred template (cleared
    // either way), else the one its extension names; a file already
    // open is activated. Null when the document refused.
    Document* OpenDocumentFile(const QString& path);
    // A new unnamed document of the template, shown.
    Document* NewDocument(DocTemplate* docTemplate);
    // Opens entry index of the recent list; an entry that fails to open is removed.
    Document* OpenRecentFile(int index);
    // Opens through a file dialog with the template preferred; a cancelled dialog clears the
    // preference again, so that a later open chooses by extension.
    Document* OpenWithTemplate(DocTemplate* docTemplate, const FileDialogOptions& options, QWidget* parent);
    // The framework's Open: a dialog with every template's filter, then OpenDocumentFile.
    Document* DoFileOpen(QWidget* parent);

private:
    Document* Show(Document* document);

    std::vector<std::unique_ptr<DocTemplate>> templates_;
    FrameHost* host_ = nullptr;
    RecentFileList* recent_ = nullptr;
    DocTemplate* preferred_ = nullptr;
    std::function<DocTemplate*(const QString&)> chooser_;
};

}  // namespace appframe
