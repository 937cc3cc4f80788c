// "Add Remote Interfaces": lists the capture devices of a remote capture server and hands the
// list, the chosen device and the credentials to the live-capture engine.
#pragma once

#include <QDialog>

#include <map>
#include <string>

#include "analyser/capture/RemoteInterface.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace sondrel {

class CRemoteInterface : public QDialog {
    Q_OBJECT
public:
    // The engine's binding and credentials (may be null) and how many devices its list holds.
    CRemoteInterface(CWpcapLibrary* library, std::map<std::string, CWinpcapCapture::RemoteCredentials>* credentials,
                     int32_t listedDevices, QWidget* parent = nullptr);
    ~CRemoteInterface() override;

    // The fetched list (the caller takes it after OK; null otherwise) and the chosen node.
    pcap_if_t* TakeDevices();
    pcap_if_t* Chosen() const { return chosen_; }

    // Fetches the server's devices and lists them; `silent` shows no box on failure.
    bool FetchDevices(bool silent);
    void GetInterfaces();
    void accept() override;
    void reject() override;

    QListWidget* List() const { return list_; }

private:
    void ReadControls();
    void FreeFetched();

    CWpcapLibrary* library_;
    std::map<std::string, CWinpcapCapture::RemoteCredentials>* credentials_;
    int32_t listed_;
    capture::RemoteSettings settings_;
    pcap_if_t* fetched_ = nullptr;
    pcap_if_t* chosen_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* authentication_ = nullptr;
    QCheckBox* autoGet_ = nullptr;
    QListWidget* list_ = nullptr;
};

}  // namespace sondrel
