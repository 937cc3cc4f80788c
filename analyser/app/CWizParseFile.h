// The two-page parse wizard of a capture file: page 1 takes the file, its packet range and the
// options and reads the file; page 2 lists the connections read, with their port names, for
// the user to choose the ones to analyse.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "analyser/capture/CaptureFormat.h"
#include "analyser/capture/TcpConnection.h"
#include "appframe/ModalRegistry.h"
#include "appframe/PropertySheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableView;

namespace appframe {
class CDropFileEdit;
}

namespace sondrel {

// The three time-format names; index = [General] TimeFormat.
extern const char* const kTimeFormatNames[3];

// Said when a capture gives no DICOM association to open.
inline constexpr const char* kNoAssociationText = "No DICOM association found";

class CWizParseFile;
class ConnectionRows;

class CPgParseFile_SelFileAndDir : public appframe::PropertyPage {
    Q_OBJECT
public:
    explicit CPgParseFile_SelFileAndDir(CWizParseFile& wizard);

    void OnSetActive() override;
    bool OnKillActive() override { return true; }
    bool OnWizardNext() override;

    // Detects the file's format and counts its packets; the range becomes 1..count, or empty
    // when that fails. False when it failed.
    bool RetrieveFileInfo();
    // "Retrieve file info error!" and, below it, why the path gave no packets.
    QString RetrieveFailureText() const;

    appframe::CDropFileEdit* PathEdit() const { return path_; }
    QLineEdit* FirstEdit() const { return first_; }
    QLineEdit* LastEdit() const { return last_; }
    QCheckBox* KeepCheck() const { return keep_; }
    QCheckBox* OpenDirectlyCheck() const { return openDirectly_; }
    QCheckBox* SkipErrorsCheck() const { return skipErrors_; }
    QComboBox* TimeFormatList() const { return timeFormat_; }
    CaptureFormat Format() const { return format_; }

private:
    void Browse();

    CWizParseFile& wizard_;
    appframe::CDropFileEdit* path_;
    QLineEdit* first_;
    QLineEdit* last_;
    QCheckBox* keep_;
    QCheckBox* openDirectly_;
    QCheckBox* skipErrors_;
    QComboBox* timeFormat_;
    CaptureFormat format_ = CaptureFormat(0);
    int64_t count_ = 0;
    bool reading_ = false;  // the file is being read into the wizard's connections
};

class CPgParseFile_SelFileGroup : public appframe::PropertyPage {
    Q_OBJECT
public:
    explicit CPgParseFile_SelFileGroup(CWizParseFile& wizard);

    void OnSetActive() override;
    // Leaving the page (Back) ends a fill still going.
    bool OnKillActive() override {
        ++fillGeneration_;
        return true;
    }
    bool OnWizardFinish() override;
    QTableView* List() const { return list_; }
    // The text of a cell as shown; empty until its row is filled.
    QString CellText(int row, int column) const;
    // Whether every row's cells are set (a long list gets them over several event-loop turns).
    bool Filled() const;

private:
    // Sets the cells of the next rows (at most kRowsPerTurn) and schedules the rest.
    void FillRows(uint64_t generation);

    CWizParseFile& wizard_;
    QTableView* list_;
    ConnectionRows* rows_;  // the list's model: a few values per connection, texts made when shown
    int filledRows_ = 0;
    uint64_t fillGeneration_ = 0;  // a new fill or leaving the page ends the one before
};

class CWizParseFile : public appframe::PropertySheet {
    Q_OBJECT
public:
    // The pages fill the three out-parameters: the connections read, the indexes chosen and the
    // time format.
    CWizParseFile(TcpConnectionArray& connections, std::vector<size_t>& selection, int32_t& timeFormat,
                  QWidget* parent = nullptr);
    ~CWizParseFile() override;

    void SetPath(const QString& path);
    QString Path() const;

    CPgParseFile_SelFileAndDir* FilePage() const { return page1_; }
    CPgParseFile_SelFileGroup* GroupPage() const { return page2_; }

private:
    friend class CPgParseFile_SelFileAndDir;
    friend class CPgParseFile_SelFileGroup;
    TcpConnectionArray& connections_;
    std::vector<size_t>& selection_;
    int32_t& timeFormat_;
    CPgParseFile_SelFileAndDir* page1_;
    CPgParseFile_SelFileGroup* page2_;
    appframe::ModalRegistration modal_{this};
};

// "a.b.c.d" of an IPv4 address, the RFC 5952 text of an IPv6 one.
QString DottedAddress(const Ipv4Address& address);

}  // namespace sondrel
