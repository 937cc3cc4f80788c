// In-place editing, Insert and Delete on an element tree window: a double click on the content
// cell of an element or of its value row opens a line edit over the cell; Enter or a click
// elsewhere applies a changed text, Escape drops it. The tree's owner is told of every change
// (onModified), so the window whose tree was edited is the one marked, whatever window is
// active by then.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "analyser/presentation/ElementEditor.h"

namespace sondrel {

class CElementTreeWnd;

class ElementTreeEditing : public QObject {
    Q_OBJECT
public:
    // presentation: the context the element rows are built with (outlives this object).
    ElementTreeEditing(CElementTreeWnd* tree, PresentationState* presentation, std::function<void()> onModified);
    ~ElementTreeEditing() override;

    void SetPresentation(PresentationState* presentation);

    // The line edit while an edit is open, else null.
    QLineEdit* OpenEdit() const { return edit_; }
    // Opens an edit on the content cell of the row; false when the row has no editable element.
    bool BeginEdit(const QModelIndex& index);
    // Ends an open edit, applying a changed text.
    void CommitEdit();
    // Ends an open edit without applying it.
    void CancelEdit();

    // The Insert and Delete commands on the selected element; each marks the owner on success.
    int32_t InsertElement(const std::string& tag, const std::string& vr, const std::string& value, bool asChild,
                          bool replace);
    bool DeleteSelectedElement();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ElementEditor Editor();
    // Expands and selects the element row made by the editor.
    void ShowRow(ElementTreeHandle row);

    CElementTreeWnd* tree_;
    QObject* viewport_ = nullptr;  // the tree's viewport, whose events this filters
    QObject* treeWidget_ = nullptr;  // the tree itself, whose keys this filters (F2, Return)
    PresentationState* presentation_;
    std::function<void()> onModified_;
    QPointer<QLineEdit> edit_;
    QPersistentModelIndex edited_;
    QString textBefore_;
    bool busy_ = false;
};

}  // namespace sondrel
