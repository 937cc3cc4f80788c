#include "appframe/CompletionHook.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "appframe/CompletionMatch.h"

namespace appframe {

namespace {
constexpr int kMaxRows = 25;
}

CompletionHook::CompletionHook(QObject* parent) : QObject(parent) {}

void CompletionHook::Attach(QLineEdit* edit) {
    control_ = edit;
    mode_ = EditMode;
    connect(edit, &QLineEdit::textChanged, this, [this] { Notify(false); });
}

void CompletionHook::Attach(QComboBox* combo) {
    control_ = combo;
    mode_ = ComboMode;
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    connect(combo->lineEdit(), &QLineEdit::textChanged, this, [this] { Notify(false); });
    combo->view()->window()->installEventFilter(this);
}

bool CompletionHook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && mode_ == ComboMode) Notify(true);
    if (event->type() == QEvent::Hide && mode_ == ComboMode) {
        // A list the user drops again is sized by the combo box itself.
        if (auto* combo = qobject_cast<QComboBox*>(control_.data())) {
            combo->view()->setMinimumHeight(0);
            combo->view()->setMaximumHeight(QWIDGETSIZE_MAX);
        }
    }
    return QObject::eventFilter(watched, event);
}

void CompletionHook::Notify(bool dropDown) {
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
    previous_ = text;
}

void CompletionHook::RefillCombo(const QString& text, const QStringList& items) {
    auto* combo = qobject_cast<QComboBox*>(control_.data());
    if (combo == nullptr) return;
    QLineEdit* edit = combo->lineEdit();
    const bool hadSelection = edit->hasSelectedText();
    const int selectionEnd = hadSelection ? edit->selectionEnd() : -1;
    combo->clear();
    combo->addItems(items);
    edit->setText(text);
    if (!hadSelection) edit->setCursorPosition(static_cast<int>(text.size()));
    else edit->setCursorPosition(std::min<int>(selectionEnd, static_cast<int>(text.size())));
}

void CompletionHook::Complete(QWidget* control, const QString& typed, const QStringList& matches) {
    if (mode_ == ComboMode) {
        auto* combo = qobject_cast<QComboBox*>(control);
        if (combo == nullptr) return;
        listRows_ = std::min<int>(static_cast<int>(matches.size()) + 1, kMaxRows);
        combo->setMaxVisibleItems(listRows_);
        RefillCombo(typed, matches);
        combo->showPopup();  // sized again for the new count
        RefillCombo(typed, matches);
        PlaceList(combo);
        return;
    }
    auto* edit = qobject_cast<QLineEdit*>(control);
    if (edit == nullptr || IsShrinking(typed) || matches.isEmpty()) return;
    edit->setText(matches.first());
    edit->setSelection(static_cast<int>(typed.size()), static_cast<int>(matches.first().size() - typed.size()));
}

void CompletionHook::PlaceList(QComboBox* combo) {
    QAbstractItemView* view = combo->view();
    QWidget* list = view->window();
    if (!list->isVisible()) return;
    const int itemHeight = combo->count() > 0 ? view->sizeHintForRow(0) : combo->fontMetrics().height();
    const int height = itemHeight * listRows_ + (list->height() - view->viewport()->height());
    const QRect box(combo->mapToGlobal(QPoint(0, 0)), combo->size());
    const QRect dropped = list->geometry();
    // Bottoms are exclusive here. Qt drops the list one pixel over the box, so which side it lies
    // on is told by its middle.
    int top = dropped.top();
    int bottom = dropped.top() + dropped.height();
    if (dropped.center().y() > box.center().y()) {
        // Below the box: it starts at the box's bottom, unless it lies over the box.
        if (top >= box.bottom()) {
            top = box.top() + box.height();
            bottom = top + height;
        }
    } else {
        // Above it: it ends at the top of the box's text field.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        bottom = box.top() + combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).top();
        top = bottom - height;
    }
    // The view is held at the rows' height while the list is down (Qt would size it to the items).
    view->setFixedHeight(bottom - top - (list->height() - view->height()));
    list->setGeometry(dropped.left(), top, dropped.width(), bottom - top);
}

void CompletionHook::OnDropDown(QWidget*, const QString& text) { RefillCombo(text, candidates); }

}  // namespace appframe
