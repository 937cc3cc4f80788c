/*
 * Adds editing of values in place, and the Insert and Delete commands, to an element tree by
 * filtering the events of the tree, its viewport and the open line edit. BeginEdit lays a
 * QLineEdit over the content cell; CommitEdit applies its text through an ElementEditor, and
 * CancelEdit drops it. At most one edit is open: edit_ is its field, edited_ its row and
 * textBefore_ the text it started with. Closing a field and changing rows send focus, scroll and
 * row signals back into this object, and busy_ keeps those from starting a second commit or
 * cancel. Insert and Delete commit an open edit first.
 */
#include "analyser/app/ElementTreeEditing.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

#include "analyser/app/CElementTreeWnd.h"
#include "appframe/Boxes.h"

namespace sondrel {

namespace {

// The first column that shows the content.
int ContentColumn(ElementItemModel& model) {
    // Gives -1 when there is no such column, and BeginEdit then refuses.
    for (int c = 0; c < model.columnCount(); ++c) {
        if (model.ColumnKind(c) == ElementItemModel::Column::Content) return c;
    }
    return -1;
}

}  // namespace

ElementTreeEditing::ElementTreeEditing(CElementTreeWnd* tree, PresentationState* presentation,
                                       std::function<void()> onModified)
    : QObject(tree), tree_(tree), presentation_(presentation), onModified_(std::move(onModified)) {
    // Both built-in behaviours are turned off because eventFilter decides whether a double click
    // expands a row or edits its value.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport_ = tree_->viewport();
    viewport_->installEventFilter(this);
    treeWidget_ = tree_;
    tree_->installEventFilter(this);
    ElementItemModel* model = &tree_->Model();
    // Rows that go take an open edit with them; a refill drops it.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { CancelEdit(); });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex& parent, int first, int last) {
        // While busy_ is set, the removal comes from the very edit being applied and must not
        // cancel it.
        if (busy_ || !edited_.isValid()) return;
        // The walk goes up through the ancestors: removing rows 2 to 4 of a parent also ends an
        // edit that sits deep below row 3.
        for (QModelIndex i = edited_; i.isValid(); i = i.parent()) {
            if (i.parent() == parent && i.row() >= first && i.row() <= last) {
                CancelEdit();
                return;
            }
        }
    });
    // Scrolling and resizing columns end the edit as a click elsewhere does.
    connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { CommitEdit(); });
    connect(tree_->header(), &QHeaderView::sectionResized, this, [this] { CommitEdit(); });
    connect(tree_->header(), &QHeaderView::sectionClicked, this, [this] { CommitEdit(); });
    // The selection the Insert and Delete commands work on follows the current row.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        tree_->Records().SetSelectedItem(current.isValid() ? tree_->Model().Node(current) : nullptr);
    });
}

ElementTreeEditing::~ElementTreeEditing() {
    // The nodes may be gone by now: nothing is applied.
    busy_ = true;
    // busy_ stays set, so a loss of focus caused by this delete finds CommitEdit closed.
    delete edit_.data();
}

void ElementTreeEditing::SetPresentation(PresentationState* presentation) { presentation_ = presentation; }

// Built anew for each operation from the current records and presentation. It dereferences
// presentation_, so callers must check that for null first.
ElementEditor ElementTreeEditing::Editor() {
    return ElementEditor(tree_->Records(), *presentation_, [this](const std::string& text, uint32_t type) {
        return appframe::ShowBox(appframe::ErrorCaption(), QString::fromStdString(text), type, tree_);
    });
}

bool ElementTreeEditing::BeginEdit(const QModelIndex& index) {
    if (!index.isValid() || presentation_ == nullptr) return false;
    ElementItemModel& model = tree_->Model();
    const ElementTreeItem* record = model.Node(index)->Record();
    const int column = ContentColumn(model);
    if (record == nullptr || column < 0 || !ElementEditor::CanEdit(*record)) return false;
    // An earlier edit is applied only once the new row has proved editable; a refusal above leaves
    // it open.
    CommitEdit();
    const QModelIndex cell = model.index(index.row(), column, index.parent());
    // All scrolling happens before the new field exists. The vertical scroll bar's signal calls
    // CommitEdit, which would otherwise close the field at once.
    tree_->scrollTo(cell);
    QRect rect = tree_->visualRect(cell);
    // When the last paint shortened the text, 16 pixels at the right stay free for the marker.
    const int right = rect.right() - (record->contentTruncated != 0 ? 16 : 0);
    // A cell left of the view or beyond it is scrolled to its left edge first.
    if (rect.left() < 0 || rect.left() > tree_->viewport()->width()) {
        QScrollBar* bar = tree_->horizontalScrollBar();
        bar->setValue(bar->value() + rect.left());
        rect = tree_->visualRect(cell);
    }
    // The right end is limited to the view's width. With left 100 and right 300 in a view 800
    // wide, the field starts at 102, is 195 wide and ends at pixel 296.
    const QRect area(rect.left() + 2, rect.top(), std::min(right - 4, tree_->viewport()->width()) - rect.left() - 2 + 1,
                     rect.height() + 1);
    // A persistent index follows its row when others are inserted, removed or sorted, and turns
    // invalid when the row itself goes.
    edited_ = QPersistentModelIndex(index);
    // The value as the user reads it: decoded by its data set's character set, without padding.
    const std::string before = Editor().EditText(model.Node(index));
    textBefore_ = QString::fromUtf8(before.data(), static_cast<qsizetype>(before.size()));
    edit_ = new QLineEdit(textBefore_, tree_->viewport());
    edit_->setObjectName(QStringLiteral("edit99"));
    edit_->setFrame(false);
    edit_->setGeometry(area);
    // Installed before the field gets the focus, since Return, Escape and the loss of focus are
    // all handled through this filter.
    edit_->installEventFilter(this);
    edit_->show();
    edit_->setFocus();
    edit_->selectAll();
    return true;
}

void ElementTreeEditing::CommitEdit() {
    if (edit_.isNull() || busy_) return;
    busy_ = true;
    const QString text = edit_->text();
    QLineEdit* edit = edit_.data();
    // Cleared before hide(), because hiding a focused field sends FocusOut, which would lead
    // straight back into this method.
    edit_ = nullptr;
    edit->hide();
    // The commit may be running inside one of the field's own events, so the field must live until
    // that event has returned.
    edit->deleteLater();
    const QPersistentModelIndex edited = edited_;
    edited_ = QPersistentModelIndex();
    // Unchanged text is not applied, so opening a value and leaving it does not report a
    // modification. The row may also have gone since the edit began, which the persistent index
    // shows.
    if (text != textBefore_ && edited.isValid() && presentation_ != nullptr) {
        ElementEditor editor = Editor();
        ElementTreeHandle row = editor.ApplyValueEdit(tree_->Model().Node(edited), text.toStdString());
        // On a null row the current row stays as it is and onModified_ is not called.
        if (row != nullptr) {
            ShowRow(row);
            if (onModified_) onModified_();
        }
    }
    busy_ = false;
}

// Closes the field in the same order as CommitEdit but applies nothing. The model's reset and
// removal signals use it, as the edited row is about to go.
void ElementTreeEditing::CancelEdit() {
    if (edit_.isNull() || busy_) return;
    busy_ = true;
    QLineEdit* edit = edit_.data();
    edit_ = nullptr;
    edit->hide();
    edit->deleteLater();
    textBefore_.clear();
    edited_ = QPersistentModelIndex();
    busy_ = false;
}

void ElementTreeEditing::ShowRow(ElementTreeHandle row) {
    const QModelIndex index = tree_->Model().IndexOf(row);
    if (!index.isValid()) return;
    tree_->expand(index);
    tree_->setCurrentIndex(index);
    // Set directly as well, since currentChanged is not sent when the row is already the current
    // one.
    tree_->Records().SetSelectedItem(row);
}

int32_t ElementTreeEditing::InsertElement(const std::string& tag, const std::string& vr, const std::string& value,
                                          bool asChild, bool replace) {
    CommitEdit();
    if (presentation_ == nullptr) return 0;
    ElementEditor editor = Editor();
    const int32_t added = editor.InsertElement(tag, vr, value, asChild, replace);
    // The editor's last row is shown even if the result is 0, while onModified_ runs only for a
    // nonzero result.
    if (editor.LastRow() != nullptr) ShowRow(editor.LastRow());
    if (added != 0 && onModified_) onModified_();
    return added;
}

bool ElementTreeEditing::DeleteSelectedElement() {
    // The commit comes before the delete because applying an edit ends in ShowRow, which sets the
    // selected item the delete works on.
    CommitEdit();
    if (presentation_ == nullptr) return false;
    const bool deleted = Editor().DeleteSelectedElement();
    if (deleted && onModified_) onModified_();
    return deleted;
}

bool ElementTreeEditing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_.data()) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                CancelEdit();
                // Returning true keeps the key from going further, so that Escape or Return does
                // not also reach a dialog around the tree.
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                CommitEdit();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            CommitEdit();
        }
        // Other keys and the loss of focus go on to the field, which still needs them for its own
        // handling.
        return false;
    }
    // F2 and Return on a row start the edit of its value, as a double click on the value does.
    if (watched == treeWidget_ && event->type() == QEvent::KeyPress && edit_.isNull()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool starts = key->modifiers() == Qt::NoModifier &&
                            (key->key() == Qt::Key_F2 || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
        // The edit is tied to the row's first column, whichever cell is current. If BeginEdit
        // refuses, the tree handles the key as usual.
        if (starts && BeginEdit(tree_->currentIndex().siblingAtColumn(0))) return true;
        return false;
    }
    // The viewport is compared by its kept address: events still arrive while the tree is being
    // destroyed, when it must no longer be called.
    if (watched == viewport_ && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = tree_->indexAt(at);
        // The header gives the position in viewport coordinates, so the boundary moves along with
        // horizontal scrolling.
        const int column0End = tree_->header()->sectionViewportPosition(0) + tree_->header()->sectionSize(0);
        if (at.x() < column0End) {
            // The item column expands or collapses.
            if (index.isValid()) tree_->setExpanded(index.siblingAtColumn(0), !tree_->isExpanded(index.siblingAtColumn(0)));
            return true;
        }
        ElementItemModel& model = tree_->Model();
        if (index.isValid() && model.ColumnKind(index.column()) == ElementItemModel::Column::Content) {
            const ElementTreeItem* record = model.Node(index)->Record();
            const QRect cell = tree_->visualRect(index);
            const int right = cell.right() - (record != nullptr && record->contentTruncated != 0 ? 16 : 0);
            // The cell's left edge and the marker's 16 pixels do not start an edit: a shortened
            // cell from 100 to 299 accepts x from 101 to 282.
            if (record != nullptr && at.x() > cell.left() && at.x() < right) BeginEdit(index.siblingAtColumn(0));
        }
        // The double click is consumed even when nothing was opened, so the tree does not act on
        // it.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sondrel
