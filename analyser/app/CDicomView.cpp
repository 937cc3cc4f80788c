/*
 * Shows a document's element nodes as an editable tree and tracks whether they were changed. Fill
 * builds the rows from the document's list, and the editing helper changes them and reports back
 * through SetModified, which passes the mark to the enclosing frame. Commands that search, insert
 * or reload apply an open edit first, so they work on what the user sees. Rows refer to nodes
 * owned by the document, so Clear has to run before those are freed and Fill after they are read
 * again.
 */
#include "analyser/app/CDicomView.h"

#include <QVBoxLayout>

#include "analyser/app/AppState.h"
#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CInsertDICOMElemDlg.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/ViewerActions.h"
#include "analyser/presentation/CElementPresenter.h"
#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"

namespace sondrel {

CDicomView::CDicomView(CDicomDoc* document) : document_(document) {
    setObjectName(QStringLiteral("CDicomView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new CElementTreeWnd({QStringLiteral("Item"), QStringLiteral("VR"), QStringLiteral("Content"), QStringLiteral("Error")},
                                {220, 60, 260, 100}, this);
    layout->addWidget(tree_);
    presentation_.services = PresentationServices::OfProcess();
    presentation_.verify = AppState::Get().verify;
    // The viewers get the file itself, or for the picture of an element list a temporary file.
    tree_->SetActionHandler([this](CellAction action, ElementTreeHandle item) {
        if (item->Record() != nullptr) {
            RunViewerAction(tree_, action, *item->Record(), ViewerContext{false, nullptr, document_->PathName()});
        }
    });
    editing_ = new ElementTreeEditing(tree_, &presentation_, [this] { SetModified(true); });

    Commands().On(kIdDicomReload, [this] { OnReload(); });
    Commands().On(kIdDicomInsert, [this] { OnInsertElement(); });
    Commands().On(kIdDicomDelete, [this] { OnDeleteElement(); });
    // Insert and Delete share one condition, as both work from the selected element.
    const auto elementCommand = [this](appframe::CmdUI& ui) { ui.enabled = tree_->Records().HasSelectedElement(); };
    Commands().OnUpdate(kIdDicomInsert, elementCommand);
    Commands().OnUpdate(kIdDicomDelete, elementCommand);
    // Comes last because it needs the tree and the presentation state set up above.
    Fill();
}

CDicomView::~CDicomView() = default;

void CDicomView::Fill() {
    ElementItemModel& model = tree_->Model();
    model.BeginFill();
    tree_->Records().DeleteAllItems();
    // Taken again at each fill, so a changed verify setting shows after a reload.
    presentation_.verify = AppState::Get().verify;
    // Set only while the rows are being inserted and reset to null below.
    presentation_.activeTree = &tree_->Records();
    DcmElemNode** list = document_->ElementListAddress();
    std::string charset;
    for (DcmElemNode* e = *list; e != nullptr; e = e->next) {
        CElementPresenter presenter(presentation_, e, 0);
        if (!charset.empty()) presenter.SetCharacterSet(charset);
        presenter.InsertTreeItem(nullptr, *list, list, ElementTreeModel::InsertAfter::AtLast(), nullptr, nullptr);
        // Checked after the element's own row is inserted, so the charset found in (0008,0005)
        // starts with the next element. Until then the presenters keep the charset of
        // presentation_. Empty values, values of undefined length and nodes with children are
        // passed over.
        if (e->group == 0x0008 && e->element == 0x0005 && e->hasChildren == 0 && e->value != nullptr && e->valueLength >= 1 &&
            e->valueLength != kDcmUndefinedLength) {
            GetCharsetFromSpecificCharacterSet(e, charset);
        }
    }
    presentation_.activeTree = nullptr;
    model.EndFill();
}

void CDicomView::Clear() {
    editing_->CancelEdit();
    tree_->Model().DeleteAllItems();
}

void CDicomView::CommitEdit() { editing_->CommitEdit(); }

void CDicomView::SetModified(bool modified) {
    // An unchanged state returns early, so repeated edits do not notify the frame again.
    if (modified_ == modified) return;
    modified_ = modified;
    // The frame need not be the direct parent, so the walk goes up to the nearest one. Without a
    // frame only the flag changes.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<appframe::ChildFrame*>(w)) {
            frame->SetModifiedMark(modified);
            break;
        }
    }
}

bool CDicomView::OnReload() {
    editing_->CommitEdit();
    if (modified_ && appframe::ShowBox(appframe::WarningCaption(), QStringLiteral("All changes would be lost, continue?"),
                                       DcmMbOkCancel | DcmMbIconWarning, this) != DcmIdOk) {
        return false;
    }
    // ReadAgain has emptied the views of all windows, so all are refilled, not just this one. If
    // it fails they stay empty, and the result is still true: false means only that the user
    // declined.
    if (document_->ReadAgain() == 1) {
        for (CDicomView* view : document_->Views()) {
            view->Fill();
            view->SetModified(false);
        }
    }
    return true;
}

void CDicomView::OnInsertElement() {
    editing_->CommitEdit();
    CInsertDICOMElemDlg dialog;
    if (dialog.exec() != QDialog::Accepted) return;
    editing_->InsertElement(dialog.tagText.toStdString(), dialog.vrText.toStdString(), dialog.valueText.toStdString(),
                            dialog.sequenceItem != 0, dialog.replaceIfExist != 0);
}

void CDicomView::OnDeleteElement() { editing_->DeleteSelectedElement(); }

void CDicomView::FindNext(const FindRequest& request) {
    editing_->CommitEdit();
    tree_->FindNext(request);
}

int64_t CDicomView::FindSteps(const FindRequest& request, int64_t steps) {
    editing_->CommitEdit();
    return tree_->FindNext(request, steps);
}

void CDicomView::SetCharset(const std::string& charset, bool autoEncoding) {
    presentation_.characterSet = charset;
    presentation_.autoEncoding = autoEncoding ? 1 : 0;
    // The rows are not rebuilt: the model gets the new charset and the tree is redrawn, while
    // presentation_ keeps it for the next Fill.
    tree_->Model().SetCharset(charset, autoEncoding);
    tree_->Repaint();
}

}  // namespace sondrel
