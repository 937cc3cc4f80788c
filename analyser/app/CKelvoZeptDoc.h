// The capture document: the TCP connections read from one capture file (through the parse
// wizard), from a folder of stream files (Import Data) or handed over by the live parse thread,
// and the associations extracted from them. Each association is shown by its own connection
// window. The document owns all of it and frees it when it closes.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "analyser/capture/TcpConnection.h"
#include "analyser/statistics/StatisticsPageLogic.h"
#include "appframe/Document.h"

class CCapturedAssociation;

namespace sondrel {

class CChildFrame;

class CKelvoZeptDoc : public appframe::Document {
    Q_OBJECT
public:
    CKelvoZeptDoc();
    ~CKelvoZeptDoc() override;

    // A capture file through the parse wizard; false when it is cancelled, nothing can be read,
    // "Errors" is not answered with OK or no association is left.
    bool OnOpenDocument(const QString& path) override;
    // Unnamed: results of the live parse thread when the dynamic-open flag is set (it is cleared
    // and every analysed association taken), else an import.
    bool OnNewDocument() override;
    // Import Data: the stream files of the application's import folder (taken once) or of a
    // folder the user picks, as one association; false when nothing could be read or the
    // extraction's "Errors" are not answered with OK.
    bool OnImport();

    bool IsDynamic() const { return dynamic_; }
    const std::vector<CCapturedAssociation*>& Associations() const { return associations_; }
    const TcpConnectionArray& Connections() const { return connections_; }
    // The peers the statistics pages list, with their saved reports (removed with the document).
    statistics::PeerEndpointMap& PeerEndpoints() { return peers_; }
    // The document's own title: the capture file's full path, "Imported: <folder>" or "Dynamic:".
    const QString& OwnTitle() const { return ownTitle_; }
    int32_t TimeFormat() const { return timeFormat_; }
    int32_t ShowTimes() const { return showTimes_; }

    // Called by the frame factory for each new connection window: the window loads the next
    // association; after the first, the windows of the others are opened beside it.
    void AttachFrame(CChildFrame* frame);

private:
    // Extracts the associations of the selected connections; errors collects the defects.
    void ExtractSelected(const std::vector<uint16_t>& selection, int32_t skipErrors, std::string& errors);
    // Frees every association and connection and forgets the registrations, in the closing order.
    void FreeAll();
    // Shows the extraction's remarks (when there are any) in the Errors dialog; Cancel there, or
    // nothing extracted, frees everything and gives false, else the bursts are registered.
    bool KeepExtracted(const std::string& errors);
    void Register();
    void OpenFurtherFrames();

    bool dynamic_ = false;
    int32_t timeFormat_ = 0;
    int32_t showTimes_ = 1;
    QString ownTitle_;
    TcpConnectionArray connections_;
    std::vector<CCapturedAssociation*> associations_;
    statistics::PeerEndpointMap peers_;
    bool registered_ = false;
    int attached_ = 0;
};

// The first value of [General] key as an int, or fallback when it is missing.
int32_t ReadGeneralInt(const char* key, int32_t fallback);

}  // namespace sondrel
