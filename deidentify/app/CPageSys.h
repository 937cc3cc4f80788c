// The system page: dictionary file, log folder and UID root, the program's version and a link to
// its help.
#pragma once

#include "appframe/PropertySheet.h"
#include "deidentify/app/SysPageSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
namespace appframe {
class HyperlinkStatic;
}

inline constexpr const char* kVeshmarVersion = "Veshmar Version 1.11";

class CPageSys : public appframe::PropertyPage {
    Q_OBJECT
public:
    explicit CPageSys(QWidget* parent = nullptr);

    int LoadSettings();
    int SaveSettings();
    void OnBrowseDictionary();
    void OnBrowseLogFolder();

    QLineEdit* uidRoot;
    QLineEdit* dictionary;
    QPushButton* browseDictionary;
    QLineEdit* logFolder;
    QPushButton* browseLogFolder;
    QLabel* version;
    appframe::HyperlinkStatic* link;
};
