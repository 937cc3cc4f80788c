/*
 * Turns text changes of the attached control into completions along one path: Notify reads the
 * text, OnTextChanged collects matches with GetMatches, and Complete writes them back into the
 * control. For a combo box, Complete refills the box's own model and ShowList puts a separate view
 * on that same model, so row numbers agree between the two. The event filter steers that view by
 * keys and hides it on focus or window changes. Attach must come first, since it sets control_ and
 * mode_. previous_ holds the last text handled, and reentry_ keeps the hook's own edits from
 * starting another round.
 */
#include "appframe/CompletionHook.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "appframe/CompletionMatch.h"

namespace appframe {

namespace {
constexpr int kMaxRows = 25;
}

CompletionHook::CompletionHook(QObject* parent) : QObject(parent) {}

// textChanged also fires for the setText that Complete makes; the reentry_ count in Notify
// swallows that one. A setText by the program is completed like typing.
void CompletionHook::Attach(QLineEdit* edit) {
    control_ = edit;
    mode_ = EditMode;
    connect(edit, &QLineEdit::textChanged, this, [this] { Notify(false); });
}

void CompletionHook::Attach(QComboBox* combo) {
    control_ = combo;
    mode_ = ComboMode;
    combo->setEditable(true);
    // With the default policy Enter would add the typed text to the box as a new item, among the
    // matches.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Qt's own completion of an editable box would complete inline, under this one.
    combo->setCompleter(nullptr);
    // Typing only: what the program or the completion sets does not complete again.
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this] { Notify(false); });
    // The box has the focus and hands its keys to its edit field: its filter sees them first.
    combo->installEventFilter(this);
    combo->lineEdit()->installEventFilter(this);
    // This window is the container of the box's own drop-down; its Show event makes eventFilter
    // refill the box with all candidates.
    combo->view()->window()->installEventFilter(this);
}

QWidget* CompletionHook::List() const { return list_.data(); }

QAbstractItemView* CompletionHook::ListView() const { return list_.data(); }

bool CompletionHook::eventFilter(QObject* watched, QEvent* event) {
    auto* combo = qobject_cast<QComboBox*>(control_.data());
    if (combo == nullptr || mode_ != ComboMode) return QObject::eventFilter(watched, event);
    const bool listShown = !list_.isNull() && list_->isVisible();
    if (watched == combo || watched == combo->lineEdit()) {
        if (event->type() == QEvent::KeyPress && listShown && ListKey(combo, static_cast<QKeyEvent*>(event)->key())) return true;
        if (event->type() == QEvent::ShortcutOverride && listShown) {
            // Escape and Enter belong to the list while it shows, not to the dialog.
            const int key = static_cast<QKeyEvent*>(event)->key();
            // An accepted ShortcutOverride makes Qt deliver the key as an ordinary KeyPress, which
            // then reaches ListKey instead of firing a shortcut.
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) event->accept();
        }
        if (event->type() == QEvent::FocusOut) HideList();
    } else if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Hide:
            case QEvent::WindowDeactivate:
                HideList();
                break;
            default:
                break;
        }
    } else if (event->type() == QEvent::Show) {
        // The box's own list was dropped: it lists every candidate.
        HideList();
        Notify(true);
    }
    return QObject::eventFilter(watched, event);
}

// Needs an existing list_; eventFilter calls it only while the list is visible. No current row
// counts as -1, so Down goes to row 0, and so does Up, as max(-2, 0) is 0.
bool CompletionHook::ListKey(QComboBox* combo, int key) {
    const int rows = list_->model() != nullptr ? list_->model()->rowCount() : 0;
    const int current = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
    int next = current;
    switch (key) {
        case Qt::Key_Down: next = std::min(current + 1, rows - 1); break;
        case Qt::Key_Up: next = std::max(current - 1, 0); break;
        // A page is listRows_ - 1 rows: with 25 rows, Page Down goes from row 0 to row 24, or to
        // the last row if that comes first.
        case Qt::Key_PageDown: next = std::min(current + listRows_ - 1, rows - 1); break;
        case Qt::Key_PageUp: next = std::max(current - (listRows_ - 1), 0); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With no row picked, Enter closes the list but is not used up, so the typed text
            // stands and the key goes on to the box.
            if (current < 0) {
                HideList();
                return false;
            }
            TakeRow(list_->currentIndex());
            return true;
        case Qt::Key_Escape:
            HideList();
            return true;
        default:
            return false;
    }
    if (rows > 0 && next >= 0) {
        const QModelIndex index = combo->model()->index(next, combo->modelColumn());
        list_->setCurrentIndex(index);
        list_->scrollTo(index);
    }
    return true;
}

void CompletionHook::TakeRow(const QModelIndex& index) {
    auto* combo = qobject_cast<QComboBox*>(control_.data());
    HideList();
    if (combo == nullptr || !index.isValid()) return;
    // As a row chosen from the box's own list.
    const int row = index.row();
    // This sets the edit field's text without textEdited, so no new completion starts; it does not
    // emit activated either, hence the two signals by hand.
    combo->setCurrentIndex(row);
    previous_ = combo->currentText();
    emit combo->activated(row);
    emit combo->textActivated(combo->itemText(row));
    combo->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void CompletionHook::Notify(bool dropDown) {
    // A nested call returns at once: text changes made below can come back here through
    // textChanged. control_ is null once the control has been destroyed.
    if (reentry_ > 0 || control_.isNull()) return;
    ++reentry_;
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(control_.data())) text = edit->text();
    else if (auto* combo = qobject_cast<QComboBox*>(control_.data())) text = combo->currentText();
    if (dropDown) OnDropDown(control_, text);
    else OnTextChanged(control_, text);
    --reentry_;
}

bool CompletionHook::NextCandidate(QString& candidate) {
    if (index_ >= candidates.size()) {
        candidate.clear();
        return false;
    }
    candidate = candidates.at(index_++);
    return true;
}

// Walks the candidates through the virtual ResetEnum, NextCandidate and IsMatch, so a subclass can
// replace the source or the rule alone. index_ outlives the call, so each walk must start with the
// reset.
int CompletionHook::GetMatches(const QString& typed, QStringList& matches, bool firstOnly) {
    matches.clear();
    ResetEnum();
    QString c;
    while (NextCandidate(c)) {
        if (!IsMatch(typed, c)) continue;
        matches << c;
        if (firstOnly) break;
    }
    return static_cast<int>(matches.size());
}

bool CompletionHook::IsMatch(const QString& typed, const QString& candidate) {
    return appframe::IsMatch(typed.toStdString(), candidate.toStdString());
}

bool CompletionHook::IsShrinking(const QString& text) { return appframe::IsShrinking(text.toStdString(), previous_.toStdString()); }

void CompletionHook::OnTextChanged(QWidget* control, const QString& text) {
    QStringList matches;
    GetMatches(text, matches, mode_ == EditMode);
    Complete(control, text, matches);
    // Stored only after Complete, which compares with the former text, and without the added tail.
    // Typing "ab" may show "abcd" with "cd" selected; deleting the tail gives "ab" again, equal to
    // previous_, so it is not completed once more.
    previous_ = text;
}

void CompletionHook::RefillCombo(const QString& text, const QStringList& items) {
    auto* combo = qobject_cast<QComboBox*>(control_.data());
    if (combo == nullptr) return;
    QLineEdit* edit = combo->lineEdit();
    // The caret stays where the user left it (at the end of a selection).
    const int caret = edit->hasSelectedText() ? edit->selectionEnd() : edit->cursorPosition();
    combo->clear();
    combo->addItems(items);
    // addItems on an emptied box makes the first item current and writes it into the edit field;
    // the reset to -1 and setText bring the typed text back.
    combo->setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
}

void CompletionHook::Complete(QWidget* control, const QString& typed, const QStringList& matches) {
    if (mode_ == ComboMode) {
        auto* combo = qobject_cast<QComboBox*>(control);
        if (combo == nullptr) return;
        // Set before ShowList, as PlaceList takes the height from it: 3 matches give 4 rows, 40
        // give 25.
        listRows_ = std::min<int>(static_cast<int>(matches.size()) + 1, kMaxRows);
        RefillCombo(typed, matches);
        if (matches.isEmpty()) HideList();
        else ShowList(combo);
        return;
    }
    auto* edit = qobject_cast<QLineEdit*>(control);
    if (edit == nullptr || IsShrinking(typed) || matches.isEmpty()) return;
    edit->setText(matches.first());
    // Typed "12" with the match "1234" selects 2 characters from position 2, so the next key typed
    // replaces "34".
    edit->setSelection(static_cast<int>(typed.size()), static_cast<int>(matches.first().size() - typed.size()));
}

void CompletionHook::ShowList(QComboBox* combo) {
    if (list_.isNull()) {
        // A tool-tip window: shown without being activated and never given the focus.
        list_ = new QListView(combo);
        list_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
        list_->setObjectName(QStringLiteral("completionList"));
        list_->setFocusPolicy(Qt::NoFocus);
        list_->viewport()->setFocusPolicy(Qt::NoFocus);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setUniformItemSizes(true);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setMouseTracking(true);
        connect(list_, &QAbstractItemView::clicked, this, &CompletionHook::TakeRow);
        connect(list_, &QAbstractItemView::entered, list_, [this](const QModelIndex& index) { list_->setCurrentIndex(index); });
    }
    if (list_->model() != combo->model()) list_->setModel(combo->model());
    list_->setModelColumn(combo->modelColumn());
    list_->setCurrentIndex(QModelIndex());
    list_->scrollToTop();
    // The list closes when the window holding the box moves, hides or loses the focus.
    if (window_ != combo->window()) {
        if (!window_.isNull()) window_->removeEventFilter(this);
        window_ = combo->window();
        window_->installEventFilter(this);
    }
    PlaceList(combo);
    if (!list_->isVisible()) list_->show();
    list_->raise();
}

// The height is rows times row height plus both frame edges: 4 rows of 20 with a frame of 1 give
// 82. The list goes above only if it overflows below and fits above; if it fits neither way it
// stays below.
void CompletionHook::PlaceList(QComboBox* combo) {
    QListView* view = list_.data();
    const int itemHeight = view->model()->rowCount() > 0 ? view->sizeHintForRow(0) : combo->fontMetrics().height();
    const int frame = 2 * view->frameWidth();
    const int height = itemHeight * listRows_ + frame;
    const QRect box(combo->mapToGlobal(QPoint(0, 0)), combo->size());
    const QScreen* screen = combo->screen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(box.left(), box.top(), box.width(), 4 * height);
    int top = box.top() + box.height();
    if (top + height > available.top() + available.height() && box.top() - height >= available.top()) {
        // Above the box: it ends at the top of the box's text field.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const int bottom = box.top() + combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).top();
        top = bottom - height;
    }
    view->setGeometry(box.left(), top, box.width(), height);
}

void CompletionHook::HideList() {
    if (!list_.isNull() && list_->isVisible()) list_->hide();
}

// Takes candidates directly, past NextCandidate and IsMatch, and keeps the text already in the
// field.
void CompletionHook::OnDropDown(QWidget*, const QString& text) { RefillCombo(text, candidates); }

}  // namespace appframe
