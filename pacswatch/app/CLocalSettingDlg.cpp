/*
 * Edits two strings, a title and a folder path, in a modal form. The caller sets localAETitle and
 * logFolder, calls ToControls to show them, runs the dialog and reads the same two members once it
 * was accepted. OK stores the boxes in the members only when the title and then the folder pass
 * their checks; a refusal shows a box and leaves the dialog open.
 */
#include "pacswatch/app/CLocalSettingDlg.h"

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"
#include "pacswatch/app/CAERecord.h"
#include "pacswatch/app/LogFolderCheck.h"

CLocalSettingDlg::CLocalSettingDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Option");
    auto* grid = new QGridLayout(this);
    aeEdit = new QLineEdit;
    aeEdit->setObjectName("localAETitle");
    folderEdit = new QLineEdit;
    folderEdit->setObjectName("logFolder");
    auto* browse = new QPushButton("...");
    browse->setObjectName("browse");
    grid->addWidget(new QLabel("AE Title"), 0, 0);
    grid->addWidget(aeEdit, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Log Folder"), 1, 0);
    grid->addWidget(folderEdit, 1, 1);
    grid->addWidget(browse, 1, 2);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 2, 0, 1, 3);
    connect(ok, &QPushButton::clicked, this, &CLocalSettingDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CLocalSettingDlg::OnBrowseLogFolder);
}

void CLocalSettingDlg::ToControls() {
    aeEdit->setText(localAETitle);
    folderEdit->setText(logFolder);
    // The folder box as wide as the folder's path, as far as the screen has room beside the
    // label and the browse button: a long path is not shown cut.
    const QFontMetrics metrics(folderEdit->font());
    // With an average character of 7 pixels, a path 400 pixels long and a screen 1920 wide, wanted
    // is 421 and room is 1728 - 160 = 1568, so the box gets at least 421 pixels. A short path
    // still gets 30 characters, here 210.
    const int wanted = metrics.horizontalAdvance(logFolder) + 3 * metrics.averageCharWidth();
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // Without a screen room equals wanted, so the limit drops out.
    const int room = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 - 160 : wanted;
    folderEdit->setMinimumWidth(std::max(30 * metrics.averageCharWidth(), std::min(wanted, room)));
    folderEdit->setCursorPosition(0);
}

void CLocalSettingDlg::OnBrowseLogFolder() {
    const QString current = QDir::currentPath();
    // Both boxes are read first because ToControls rewrites both after a pick: a title typed but
    // not yet accepted would be lost.
    localAETitle = aeEdit->text();
    logFolder = folderEdit->text();
    const std::optional<QString> chosen = appframe::FolderPickerDlg::PickFolder(logFolder, this);
    if (!chosen) return;
    QDir::setCurrent(current);
    logFolder = *chosen;
    ToControls();
}

void CLocalSettingDlg::accept() {
    // The title goes out as the calling AE title of every C-ECHO: it must fit an association.
    if (const std::string why = CheckAETitle(aeEdit->text().toStdString()); !why.empty()) {
        appframe::ShowBox(appframe::AppTitle(), "AE Title: " + QString::fromStdString(why), DcmMbOk | DcmMbIconWarning);
        return;
    }
    // Checked after the title because this check may create the folder: a refused title leaves the
    // disk as it was.
    if (!LogFolderAccepted(folderEdit->text())) {
        folderEdit->setFocus();
        folderEdit->selectAll();
        return;
    }
    localAETitle = aeEdit->text();
    logFolder = folderEdit->text();
    QDialog::accept();
}

bool CLocalSettingDlg::LogFolderAccepted(const QString& text) {
    // Empty: the program's folder (or its "log" folder) as before. Trailing backslashes are
    // dropped where the folder is used.
    QString path = text;
    while (path.endsWith('\\')) path.chop(1);
    // A text of backslashes alone ends up here too, as the loop has cut it to nothing.
    if (path.isEmpty()) return true;
    const std::filesystem::path folder = path.toStdString();
    const auto refuse = [this](const QString& why) {
        appframe::ShowBox(appframe::AppTitle(), "Log Folder: " + why, DcmMbOk | DcmMbIconWarning, this);
        return false;
    };
    std::string why;
    switch (CheckLogFolder(folder, why)) {
        case LogFolderState::Usable:
            return true;
        case LogFolderState::NotFolder:
            return refuse(path + " is not a folder.");
        case LogFolderState::NotWritable:
            return refuse(path + " cannot be written (" + QString::fromStdString(why) + ").");
        case LogFolderState::Missing:
            break;
    }
    // Only a missing folder gets this far; the other states returned from the switch.
    if (appframe::ShowBox(appframe::AppTitle(), "Log Folder: " + path + " does not exist. Create it?",
                          DcmMbYesNo | DcmMbIconQuestion, this) != DcmIdYes) {
        return false;
    }
    if (!CreateLogFolder(folder, why)) return refuse(path + " could not be created (" + QString::fromStdString(why) + ").");
    // A folder that was just made can still refuse files, so it goes through the same check as one
    // that was there before.
    if (CheckLogFolder(folder, why) != LogFolderState::Usable) {
        return refuse(path + " cannot be written (" + QString::fromStdString(why) + ").");
    }
    return true;
}
