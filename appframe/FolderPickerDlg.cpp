/*
 * Lets the user move through folders by list or by typing, and keeps the current place in folder_,
 * against which relative text is resolved. ChangeFolder is the one place that sets folder_,
 * together with the list and the path field; the constructor, a double click and Navigate all lead
 * there. Key presses in the path field pass through eventFilter first, which sends them to OnEnter
 * or OnTyped. OnOpen checks or creates the typed folder, navigates to it and then accepts, so
 * folder_ holds the result when the dialog closes.
 */
#include "appframe/FolderPickerDlg.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/FolderRules.h"
#include "appframe/ModalRegistry.h"

namespace appframe {

namespace {
QString WithSlash(const QString& p) { return p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/'); }
QString WithoutTrailingSlashQ(const QString& p) { return QString::fromStdString(WithoutTrailingSlash(p.toStdString())); }
}  // namespace

FolderPickerDlg::FolderPickerDlg(const QString& initialFolder, QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)), edit_(new QLineEdit(this)), open_(new QPushButton(QStringLiteral("Open"), this)) {
    setWindowTitle(QStringLiteral("Select Folder"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Folder:"), this);
    label->setBuddy(edit_);
    row->addWidget(label);
    row->addWidget(edit_, 1);
    row->addWidget(open_);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(cancel);
    layout->addLayout(row);
    open_->setDefault(true);
    open_->setAutoDefault(true);
    // Without this, Cancel would become the default button whenever it has the focus.
    cancel->setAutoDefault(false);
    setTabOrder(edit_, open_);
    setTabOrder(open_, cancel);
    edit_->installEventFilter(this);
    connect(open_, &QPushButton::clicked, this, &FolderPickerDlg::OnOpen);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The ".." entry works as well: from "/a/b/" it gives "/a/b/..", which ChangeFolder cleans
        // to "/a".
        ChangeFolder(QDir(folder_).absoluteFilePath(item->text()));
    });
    const QString start = initialFolder.isEmpty() || !IsExistingFolder(initialFolder.toStdString()) ? QDir::currentPath() : initialFolder;
    ChangeFolder(start);
    // ChangeFolder has just written its own folder into the field. The caller's text goes back in,
    // even when that folder does not exist and the list shows the current directory instead.
    if (!initialFolder.isEmpty()) edit_->setText(initialFolder);
    resize(480, 360);
}

int FolderPickerDlg::exec() {
    // Scoped to this call, so that the registration spans the whole modal loop.
    ModalRegistration registration(this);
    return QDialog::exec();
}

std::optional<QString> FolderPickerDlg::PickFolder(const QString& initialFolder, QWidget* parent) {
    // Scripted answers come from the same queue as those of the file dialogs, and no dialog is
    // built.
    if (ScriptedPaths* scripted = ScriptedPaths::Active()) {
        FileDialogOptions options;
        options.title = QStringLiteral("Select Folder");
        options.directory = initialFolder;
        return scripted->Take(options);
    }
    FolderPickerDlg dialog(initialFolder, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.GetFolderPath();
}

QString FolderPickerDlg::Resolve(const QString& text) const {
    if (text.isEmpty() || QDir::isAbsolutePath(text)) return text;
    return QDir(folder_).absoluteFilePath(text);
}

void FolderPickerDlg::ChangeFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    // folder_ ends with exactly one "/", also at the root, where cleanPath already leaves it.
    folder_ = WithSlash(clean);
    list_->clear();
    QDir dir(clean);
    // NoDot drops "." but keeps ".." as the way up; the root has no parent, so it is removed
    // there.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDot | QDir::Hidden, QDir::Name);
    if (clean == QStringLiteral("/")) names.removeAll(QStringLiteral(".."));
    list_->addItems(names);
    edit_->setText(folder_);
    edit_->setCursorPosition(static_cast<int>(folder_.size()));
    edit_->setFocus();
}

// An empty path reloads the current folder, and a path that is no folder leaves folder_ and the
// list as they were.
void FolderPickerDlg::Navigate(const QString& path) {
    // ChangeFolder overwrites the field, so text, selection and cursor are saved first.
    const QString before = edit_->text();
    const int selStart = edit_->selectionStart();
    const int selLength = static_cast<int>(edit_->selectedText().size());
    const int cursor = edit_->cursorPosition();
    const QString resolved = path.isEmpty() ? folder_ : Resolve(path);
    if (IsExistingFolder(resolved.toStdString())) ChangeFolder(resolved);
    const QString after = edit_->text();
    // Typed text is put back when it differs from the new folder by more than case or a final "/".
    // "/a/b" may become "/a/b/", but "/a//b" is restored as typed. Text starting with "." is not
    // restored, so ".." gives way to the real path.
    if (!before.isEmpty() && !before.startsWith(QLatin1Char('.')) && before.compare(after, Qt::CaseInsensitive) != 0 &&
        after.compare(WithSlash(before), Qt::CaseInsensitive) != 0) {
        edit_->setText(before);
        if (selStart >= 0) edit_->setSelection(selStart, selLength);
        else edit_->setCursorPosition(cursor);
    } else {
        edit_->setCursorPosition(static_cast<int>(after.size()));
    }
}

bool FolderPickerDlg::AskCreate(const QString& path) {
    return ShowBox(QString(), path + QString::fromLatin1(kFolderAskCreate), DcmMbYesNo | DcmMbIconQuestion, this) == DcmIdYes;
}

void FolderPickerDlg::OnOpen() {
    const QString text = edit_->text();
    // The check works on the resolved path, while the boxes below show the text as the user typed
    // it. Each refusal returns before accept(), which keeps the dialog open with the focus in the
    // field.
    const FolderOpenCheck check = CheckFolderForOpen(Resolve(text).toStdString());
    const QString path = QString::fromStdString(check.path);
    switch (check.step) {
    case FolderOpenStep::Accept: break;
    case FolderOpenStep::NotADirectory:
        ShowBox(QString(), WithoutTrailingSlashQ(text) + QString::fromLatin1(kFolderIsFile), DcmMbOk | DcmMbIconWarning, this);
        edit_->setFocus();
        return;
    case FolderOpenStep::AskCreate:
        if (!AskCreate(WithoutTrailingSlashQ(text))) {
            edit_->setFocus();
            return;
        }
        if (!CreateFolderPath(check.path)) {
            ShowBox(QString(), QString::fromLatin1(kFolderOpenCreateFailed), DcmMbOk | DcmMbIconWarning, this);
            edit_->setFocus();
            return;
        }
        break;
    }
    // Must come before accept(), because GetFolderPath returns folder_. For empty text the path is
    // empty too, and the current folder is chosen.
    Navigate(path);
    accept();
}

// Unlike OnOpen this leaves the dialog open. Empty text and "/" skip the existence check and go
// straight to Navigate.
void FolderPickerDlg::OnEnter() {
    QString text = edit_->text();
    if (text != QStringLiteral("/")) text = QString::fromStdString(WithoutTrailingSlash(text.toStdString()));
    if (!text.isEmpty() && text != QStringLiteral("/")) {
        const QString resolved = Resolve(text);
        if (!QFileInfo::exists(resolved)) {
            if (!AskCreate(text)) return;
            if (!CreateFolderPath(resolved.toStdString())) {
                ShowBox(QString(), QString::fromLatin1(kFolderEnterCreateFailed), DcmMbOk | DcmMbIconWarning, this);
                return;
            }
        }
    }
    Navigate(text);
    // Navigate may have restored text without a final "/", which is added here so that typing can
    // go on with the next level.
    if (!edit_->text().endsWith(QLatin1Char('/'))) edit_->setText(edit_->text() + QLatin1Char('/'));
    edit_->setCursorPosition(static_cast<int>(edit_->text().size()));
    edit_->setFocus();
}

// Runs after the edit has taken the key. A final "/" changes into the folder if it exists;
// otherwise the last name is completed.
void FolderPickerDlg::OnTyped(int key) {
    const QString text = edit_->text();
    if (text == QStringLiteral("/")) {
        Navigate(text);
    } else if (text.endsWith(QLatin1Char('/'))) {
        if (IsExistingFolder(Resolve(text).toStdString())) Navigate(text);
    } else if (key != Qt::Key_Backspace && edit_->cursorPosition() == text.size() && !edit_->hasSelectedText()) {
        const QString resolvedPrefix = Resolve(text);
        if (auto c = CompleteFolderName(resolvedPrefix.toStdString())) {
            // Completion runs on the resolved path, so only the part beyond it is added to the
            // typed text. With "Do" typed and "Documents" the only match, "cuments" is added and
            // selected, and the next character typed replaces it.
            const QString added = QString::fromStdString(c->text).mid(resolvedPrefix.size());
            if (!added.isEmpty()) {
                edit_->setText(text + added);
                edit_->setSelection(static_cast<int>(text.size()), static_cast<int>(added.size()));
            }
        }
    }
    edit_->setFocus();
}

bool FolderPickerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Tab:
        open_->setFocus(Qt::TabFocusReason);
        // Returning true stops the key here; for Enter below, this also keeps the dialog from
        // pressing its default button, Open.
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnEnter();
        return true;
    case Qt::Key_Delete: {
        // The deletion is done first so that the new text can be examined. Text ending in a
        // folder's "/" navigates, but nothing is completed.
        edit_->event(event);
        const QString text = edit_->text();
        if (text == QStringLiteral("/") || (text.endsWith(QLatin1Char('/')) && IsExistingFolder(Resolve(text).toStdString()))) Navigate(text);
        edit_->setFocus();
        return true;
    }
    default:
        break;
    }
    // Keys that carry no text, such as the arrows, take the normal route; Backspace is recognised
    // by its code, whether or not it carries text.
    if (key->text().isEmpty() && key->key() != Qt::Key_Backspace) return QDialog::eventFilter(watched, event);
    // Calling event() directly does not pass through the filter again, and returning true below
    // keeps the edit from handling the key twice.
    edit_->event(event);
    OnTyped(key->key());
    return true;
}

}  // namespace appframe
