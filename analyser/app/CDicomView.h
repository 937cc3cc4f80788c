// The view of a DICOM file window: the element tree of the file (Item, VR, Content, Error), with
// in-place editing, Insert, Delete and Reload. Whether the file was edited lives here and shows
// as "*" in the window's title.
#pragma once

#include <QWidget>

#include "analyser/app/CMainFrame.h"
#include "analyser/presentation/PresentationState.h"
#include "appframe/CommandMap.h"

namespace sondrel {

class CDicomDoc;
class CElementTreeWnd;
class ElementTreeEditing;

class CDicomView : public QWidget, public appframe::CommandTarget, public FindNextTarget {
    Q_OBJECT
public:
    explicit CDicomView(CDicomDoc* document);
    ~CDicomView() override;

    CDicomDoc* Document() const { return document_; }
    CElementTreeWnd* Tree() const { return tree_; }
    ElementTreeEditing* Editing() const { return editing_; }

    // Fills the tree from the document's nodes; a Specific Character Set applies to the
    // elements after it.
    void Fill();
    // Ends an open edit (without applying it) and empties the tree, so that no row points into
    // the nodes any more.
    void Clear();
    // Applies an open edit.
    void CommitEdit();

    bool IsModified() const { return modified_; }
    void SetModified(bool modified);

    // Reload: asks first when modified; false when the user kept the tree.
    bool OnReload();
    void OnInsertElement();
    void OnDeleteElement();
    // Find Next of the find dialog in this file's tree.
    void FindNext(const FindRequest& request) override;
    int64_t FindSteps(const FindRequest& request, int64_t steps) override;
    // Sets the character set the tree shows text values in.
    void SetCharset(const std::string& charset, bool autoEncoding);

private:
    CDicomDoc* document_;
    CElementTreeWnd* tree_;
    ElementTreeEditing* editing_;
    PresentationState presentation_;
    bool modified_ = false;
};

}  // namespace sondrel
