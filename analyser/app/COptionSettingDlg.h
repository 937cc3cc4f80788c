// "Option setting": the analyser's general settings in its INI file. OK writes them back in a
// fixed order, reopens the settings store and reloads the dictionary; a dictionary that does not
// load keeps the old one and says so.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "appframe/DataExchange.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace sondrel {

class COptionSettingDlg : public appframe::DxDialog {
    Q_OBJECT
public:
    // reopenSettings closes and opens the settings store again as start-up does.
    COptionSettingDlg(std::function<void()> reopenSettings, QWidget* parent = nullptr);

    struct Values {
        QString dataBaseFileName, dataBaseTextFileName, portNameFile, scuSaveAs, scpSaveAs;
        QString pictureViewer, srViewer, dvtSopDef;
        int32_t scuTimeOut = 1000, scpTimeOut = 1000, scpPort = 104, sendWaitTime = 1000, captureBuffer = 10;
        bool verify = false, autoEncoding = false;
    };
    const Values& GetValues() const { return values_; }

    // Controls by their ids (for the browse buttons and the tests).
    QLineEdit* Edit(int32_t id) const;
    QPushButton* Button(int32_t id) const;
    QCheckBox* Check(int32_t id) const;
    // Browse button id: the file dialog for its edit.
    void Browse(int32_t buttonId);

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    bool OnOK() override;

private:
    void ReadSettings();
    void WriteSettings();

    std::function<void()> reopen_;
    Values values_;
};

}  // namespace sondrel
