// The "Service element" page of a connection window: the association as its DIMSE messages,
// each once at its first fragment with its command and data set, among the PDUs that carry no
// message fragment.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "analyser/capture/TcpConnection.h"

struct DimseMessage;
struct PduListNode;
struct PresentationState;

namespace appframe {
class ChildFrame;
}

namespace sondrel {

class CElementTreeWnd;
class ElementTreeEditing;

class CPgServiceElement : public QWidget {
    Q_OBJECT
public:
    explicit CPgServiceElement(QWidget* parent = nullptr);
    CElementTreeWnd* Tree() const { return tree_; }

    void ShowMessages(PresentationState& presentation, const PduListNode* pdus, const DimseMessage* messages,
                      const Ipv4Address& acceptorIp, uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat);
    void Release();

    // In-place editing, Insert and Delete on the messages' elements; each change marks the
    // window that holds this page.
    ElementTreeEditing* Editing() const { return editing_; }
    // Runs the insert dialog and inserts its element beside or inside the selected one.
    void OnInsertElement();
    // Ends an open edit and writes the messages as they stand into the folder, one stream file
    // per unit; false with failedPath naming the file that could not be written.
    bool ExportEditedData(const PduListNode* pdus, const DimseMessage* messages, const std::string& folder,
                          std::string& failedPath);

private:
    // The connection window that holds this page, and whether an element of it was edited.
    appframe::ChildFrame* OwnerFrame() const;
    bool ModifiedMark() const;

    CElementTreeWnd* tree_;
    ElementTreeEditing* editing_;
    const PduListNode* pdus_ = nullptr;  // of the association shown
};

}  // namespace sondrel
