// The window of a DICOM file: the view, its own character set for text values (the encoding
// commands), the "*" of an edited file in the title, and the question whether to save edits
// when the window closes.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "appframe/ChildFrame.h"

class QMenuBar;

namespace appframe {
class CommandMap;
class Document;
}

namespace sondrel {

class CDicomView;

class CDicomFrame : public appframe::ChildFrame {
    Q_OBJECT
public:
    CDicomFrame(appframe::Document* document, CDicomView* view);
    ~CDicomFrame() override;

    CDicomView* DicomView() const { return view_; }
    const std::string& CharacterSet() const { return characterSet_; }
    bool AutoEncoding() const { return autoEncoding_; }
    int32_t EncodingCommand() const { return encodingCommand_; }
    // One of the encoding commands 40004-40015.
    void OnEncoding(int32_t command);

    // The document's title (cut to 515 characters, with ":n" when it has several windows), and
    // "*" while the view is marked modified.
    void UpdateTitle() override;

protected:
    // A modified file asks Save / Discard / Cancel, unless the program is being shut down from
    // outside.
    void closeEvent(QCloseEvent* event) override;

private:
    CDicomView* view_;
    std::string characterSet_;
    bool autoEncoding_ = false;
    int32_t encodingCommand_ = 40011;
};

// The template's frame factory.
appframe::ChildFrame* MakeDicomFrame(appframe::Document* document, QWidget* view);
QWidget* MakeDicomView(appframe::Document* document);

// The DICOM window's commands in the map (texts, Ctrl+F and F3), and its menus: Save and Save As
// in the File menu, the Edit menu (Insert, Delete, Find, Find Next) and the Encoding menu.
void AddDicomCommands(appframe::CommandMap& commands);
void AddDicomMenus(QMenuBar* bar, appframe::CommandMap& commands);
// The Edit menu of a connection window: Insert and Delete of the service-element page.
void AddCaptureEditMenu(QMenuBar* bar, appframe::CommandMap& commands);

}  // namespace sondrel
