/*
 * Builds the system settings page and moves its three editable values between the line edits and
 * the settings. LoadSettings fills the edits and SaveSettings hands them all back, while each
 * browse button stores its own choice at once, without waiting for a save. Choosing a dictionary
 * also loads it into the running program.
 */
#include "deidentify/app/CPageSys.h"

#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/HyperlinkStatic.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "deidentify/app/CFolderBrowser.h"
#include "deidentify/app/DesktopOpener.h"
#include "deidentify/app/DictionaryFailure.h"
#include "deidentify/engine/run/FolderChecks.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The value goes under the General section; with no store the write is skipped without a message,
// and the edit still shows the new text.
void WriteGeneral(const char* key, const QString& value) {
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteString("General", key, S(value), 0);
}

// The help link opens through the program's opener.
class HelpLink : public appframe::HyperlinkStatic {
public:
    using appframe::HyperlinkStatic::HyperlinkStatic;
    // Turns the opener's yes or no into a number: 33 when it reports success, 2 when it does not.
    int OpenLink(const QString& link) override { return OpenWithDesktop(QUrl(link)) ? 33 : 2; }
};

}  // namespace

CPageSys::CPageSys(QWidget* parent) : appframe::PropertyPage(QStringLiteral("System Setting"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* uid = new QGroupBox(QStringLiteral("General UID"), this);
    auto* uidRow = new QHBoxLayout(uid);
    uidRoot = new QLineEdit(uid);
    uidRow->addWidget(new QLabel(QStringLiteral("UID Root"), uid));
    uidRow->addWidget(uidRoot);
    layout->addWidget(uid);

    auto* dict = new QGroupBox(QStringLiteral("DICOM dictionary"), this);
    auto* dictRow = new QHBoxLayout(dict);
    dictionary = new QLineEdit(dict);
    browseDictionary = new QPushButton(QStringLiteral("..."), dict);
    dictRow->addWidget(new QLabel(QStringLiteral("DICOM Dictionary"), dict));
    dictRow->addWidget(dictionary);
    dictRow->addWidget(browseDictionary);
    layout->addWidget(dict);

    auto* log = new QGroupBox(QStringLiteral("Log"), this);
    auto* logRow = new QHBoxLayout(log);
    logFolder = new QLineEdit(log);
    browseLogFolder = new QPushButton(QStringLiteral("..."), log);
    logRow->addWidget(new QLabel(QStringLiteral("Log directory"), log));
    logRow->addWidget(logFolder);
    logRow->addWidget(browseLogFolder);
    layout->addWidget(log);

    version = new QLabel(QString::fromLatin1(kVeshmarVersion), this);
    layout->addWidget(version);
    // The path becomes a file URL because OpenLink parses the link text as a QUrl; a bare path
    // would carry no file scheme.
    const QString index = QUrl::fromLocalFile(QDir(HelpFolder()).filePath(QString::fromLatin1(kHelpIndex))).toString();
    link = new HelpLink(QStringLiteral("Veshmar help"), this);
    link->SetLink(index);
    link->setToolTip(index);
    layout->addWidget(link);
    layout->addStretch();

    connect(browseDictionary, &QPushButton::clicked, this, &CPageSys::OnBrowseDictionary);
    connect(browseLogFolder, &QPushButton::clicked, this, &CPageSys::OnBrowseLogFolder);
}

int CPageSys::LoadSettings() {
    SysPageValues v;
    LoadSysPage(v);
    dictionary->setText(Q(v.dictionary));
    logFolder->setText(Q(v.logFolder));
    uidRoot->setText(Q(v.uidRoot));
    return 0;
}

int CPageSys::SaveSettings() {
    // The braces fill the struct by position, so this order must match the order of its members:
    // dictionary, log folder, UID root.
    SysPageValues v{S(dictionary->text()), S(logFolder->text()), S(uidRoot->text())};
    SaveSysPage(v);
    // The edit takes the folder back from v, so the page shows the value as SaveSysPage left it.
    logFolder->setText(Q(v.logFolder));
    return 0;
}

void CPageSys::OnBrowseDictionary() {
    appframe::FileDialogOptions options;
    options.open = true;
    options.filter = QStringLiteral("Dicom Dictionary (*.txt)|*.txt|All Files (*.*)|*.*||");
    options.defaultExtension = QStringLiteral("txt");
    options.initialName = QStringLiteral("*.txt");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path) return;
    dictionary->setText(*path);
    // Stored before the load is tried, so the setting keeps the chosen path even when neither file
    // below opens. A cancelled dialog has already returned and changes nothing.
    WriteGeneral("DCMDict", *path);
    if (path->isEmpty()) return;
    // The dictionary is swapped under its own lock; the sheet is idle while its pages are enabled.
    CDcmDictionary* dict = CDcmDictionary::GetInstance();
    if (dict == nullptr) return;
    // The fallback name is tried only when opening the chosen file does not give 1. If the
    // fallback opens, no box appears and the callback is still set; the error needs both to fail.
    if (dict->Open(S(*path)) != 1 && dict->Open("DCMDic.mdb") != 1) {
        appframe::ShowBox(QStringLiteral("Error"), QString::fromStdString(DictionaryFailureText(S(*path), S(*path))),
                          DcmMbOk | DcmMbIconError, this);
        return;
    }
    DcmSetVRCallback(&DcmDictGetVRAndName);
}

void CPageSys::OnBrowseLogFolder() {
    CFolderBrowser browser(QStringLiteral("Select path"), QString(), QString(), nullptr);
    if (browser.DoModal() != 1) return;
    const QString folder = browser.GetPath();
    logFolder->setText(folder);
    EnsureFolder(S(folder), 1);
    WriteGeneral("LogFileDict", folder);
}
