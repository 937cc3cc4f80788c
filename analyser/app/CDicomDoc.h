// The DICOM file document: the element nodes and the header of one Part 10 file, read when it
// opens and on Reload, written back by Save and Save As, and exported as a text report, a
// MergeDPM user-information block and a DVT script. The title is always the full path; whether
// the file was edited lives in its views (CDicomView).
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "appframe/Document.h"
#include "core/DcmElemNode.h"

namespace sondrel {

class CDicomView;

// Command ids of the DICOM file window.
enum DicomCommand : int32_t {
    kIdDicomReport = 32778,
    kIdDicomDvt = 32810,
    kIdDicomMergeDpm = 32812,
    kIdDicomReload = 32821,
    kIdDicomSave = 32829,
    kIdDicomSaveAs = 32830,
    kIdDicomInsert = 32831,
    kIdDicomDelete = 32832,
    kIdDicomFind = 32789,
    kIdDicomFindNext = 32794,
};

class CDicomDoc : public appframe::Document {
    Q_OBJECT
public:
    CDicomDoc();
    ~CDicomDoc() override;

    // Reads the file; "Errors" says what was read (whole with remarks, or a part with where and
    // why it stopped) and shows the reader's remarks (anything but OK abandons the file);
    // "Cannot open the file", with the reason, when nothing sound could be read.
    bool OnOpenDocument(const QString& path) override;

    DcmElemNode*& Elements() { return elements_; }
    DcmElemNode** ElementListAddress() { return &elements_; }
    const DcmFileHeader& Header() const { return header_; }

    // Reads the document's file again (Open's steps 2 and 3): 1 read, 0 abandoned in "Errors"
    // (nothing kept), -1 nothing could be read (the box was shown). The old nodes are freed
    // first; callers have let go of every row pointing into them.
    int32_t ReadAgain();
    // Frees the nodes and the header.
    void FreeAll();

    void OnFileSave();
    // Writes the file in place (an open edit counts); false after "Fail to save the file".
    // written tells whether there was anything to write.
    bool SaveInPlace(bool* written = nullptr);
    void OnFileSaveAs();
    void OnReport();
    void OnExportMergeDpmUserInfo();
    void OnExportDvtScript();

    // The views of the document (one per window).
    QList<CDicomView*> Views() const;

private:
    // Reads path into the (empty) node list; as ReadAgain.
    int32_t Read(const QString& path);
    // Writes the nodes as a file at path, the meta group following the data set's SOP UIDs.
    bool WriteElements(const QString& path);
    // The character set and auto flag of the first window (or the keyboard code page).
    std::string CharacterSet() const;
    bool AutoEncoding() const;

    DcmElemNode* elements_ = nullptr;
    DcmFileHeader header_;
};

}  // namespace sondrel
