/*
 * Lets the user edit where text dumps go and the limits on their number and size and on the log
 * window. The constructor builds the fields, reads the stored settings into values_ and shows
 * them; DoDataExchange ties fields to variables, and OnOK writes the result back. The arrow
 * buttons, the arrow keys and the folder picker change only the text of a field, so nothing is
 * stored until OK.
 */
#include "analyser/app/CDumpTextSettingDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"

namespace sondrel {

namespace {

QLineEdit* NumberEdit(QWidget* parent, int32_t id) {
    auto* edit = new QLineEdit(parent);
    // The control's number becomes part of its object name: 1201 gives "edit1201".
    edit->setObjectName(QStringLiteral("edit%1").arg(id));
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

}  // namespace

CDumpTextSettingDlg::CDumpTextSettingDlg(QWidget* parent) : DxDialog(parent) {
    setObjectName(QStringLiteral("CDumpTextSettingDlg"));
    setWindowTitle(QStringLiteral("Text Dump Setting"));
    auto* grid = new QGridLayout(this);
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("edit1199"));
    folder_->setMinimumWidth(260);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("button1200"));
    // Push buttons in a dialog are auto-default in Qt; this is turned off so that Enter does not
    // open the folder picker.
    browse->setAutoDefault(false);
    maxFiles_ = NumberEdit(this, 1201);
    maxFileSize_ = NumberEdit(this, 1202);
    maxChars_ = NumberEdit(this, 1236);
    grid->addWidget(new QLabel(QStringLiteral("Dump to folder:"), this), 0, 0);
    grid->addWidget(folder_, 0, 1, 1, 2);
    grid->addWidget(browse, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Max files:"), this), 1, 0);
    // The up-down control of the number of files: arrows beside the edit and the arrow keys.
    auto* upDown = new QWidget(this);
    upDown->setObjectName(QStringLiteral("spin1203"));
    auto* arrows = new QVBoxLayout(upDown);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (auto [arrow, step] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
        auto* button = new QToolButton(upDown);
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        button->setFixedSize(16, 11);
        arrows->addWidget(button);
        // step is copied under its own name because a structured binding cannot be captured
        // directly before C++20.
        connect(button, &QToolButton::clicked, this, [this, step = step] { StepMaxFiles(step); });
    }
    // A line edit does not step numbers itself, so eventFilter watches its key presses.
    maxFiles_->installEventFilter(this);
    auto* filesRow = new QHBoxLayout;
    filesRow->setSpacing(0);
    filesRow->addWidget(maxFiles_);
    filesRow->addWidget(upDown);
    grid->addLayout(filesRow, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Max file size:"), this), 2, 0);
    grid->addWidget(maxFileSize_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("M"), this), 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Max lines in log window:"), this), 3, 0);
    grid->addWidget(maxChars_, 3, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 4, 0, 1, 4);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDumpTextSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CDumpTextSettingDlg::OnBrowse);

    // Has to follow the creation of the fields, since the exchange below uses their pointers. The
    // folder is kept separately in folderText_ because values_ holds it as a std::string.
    values_ = statistics::ReadDumpTextSettings();
    folderText_ = QString::fromStdString(values_.folder);
    UpdateData(false);
}

void CDumpTextSettingDlg::DoDataExchange(appframe::DataExchange& dx) {
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    dx.Text(folder_, folderText_);
    // The upper limit is the same constant that StepMaxFiles clamps to, so stepping cannot produce
    // a number this range refuses.
    dx.IntRange(maxFiles_, values_.maxFiles, 1, statistics::kMaxDumpFiles);
    dx.IntRange(maxFileSize_, values_.maxFileSize, 1, kMost);
    dx.IntRange(maxChars_, values_.maxChars, 1, kMost);
}

bool CDumpTextSettingDlg::OnOK() {
    // The three numbers are exchanged straight into values_; only the folder has to be converted
    // and copied over before the write.
    values_.folder = folderText_.toStdString();
    if (!statistics::WriteDumpTextSettings(values_)) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("The text dump settings could not be written."),
                          DcmMbOk | DcmMbIconError, this);
        return false;
    }
    return true;
}

void CDumpTextSettingDlg::StepMaxFiles(int step) {
    bool ok = false;
    const int value = maxFiles_->text().trimmed().toInt(&ok);
    // Steps from the number now in the field: 5 with Up gives 6, and 1 with Down stays 1. Text
    // that is not a number, or an empty field, becomes 1 in either direction.
    const int next = ok ? std::clamp(value + step, 1, static_cast<int>(statistics::kMaxDumpFiles)) : 1;
    maxFiles_->setText(QString::number(next));
}

bool CDumpTextSettingDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == maxFiles_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            StepMaxFiles(key == Qt::Key_Up ? 1 : -1);
            // The key is used up here; other keys and events go on to the base class, so typing
            // works as usual.
            return true;
        }
    }
    return DxDialog::eventFilter(watched, event);
}

void CDumpTextSettingDlg::OnBrowse() {
    // Passes the folder text now in the field, even if it was typed and not stored yet. A
    // cancelled picker leaves the field alone.
    const std::optional<QString> chosen = appframe::FolderPickerDlg::PickFolder(folder_->text(), window());
    if (chosen) folder_->setText(*chosen);
}

}  // namespace sondrel
