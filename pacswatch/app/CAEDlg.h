// The "DICOM AE" dialog: address, port, titles, save-log and the two probe profiles of one
// entity, with a history per profile field and a benchmark per profile. It refuses to close
// while a benchmark runs, and refuses titles the list file cannot hold.
#pragma once

#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <atomic>

#include "appframe/QueuedCall.h"
#include "pacswatch/app/CAERecord.h"
#include "pacswatch/probe/CEchoJobList.h"
#include "pacswatch/probe/CPingJobList.h"

// An editable drop-down whose list is the history of values entered before, kept in the
// profile as one ";"-separated value.
class CProfileComboBox : public QComboBox {
public:
    explicit CProfileComboBox(QWidget* parent = nullptr);
    QString registryValue;
    void LoadHistory();
    void SaveHistory();
    // The stored text for the current text and list (new text first, then the list).
    static QString HistoryText(const QString& current, const QStringList& entries);
};

// Index of the six values of a profile: interval, retry times, retry interval, time-out,
// perfect and worst response time.
enum ProfileField { FieldInterval, FieldRetryTimes, FieldRetryInterval, FieldTimeout, FieldPerfect, FieldWorst };

class CAEDlg : public QDialog {
    Q_OBJECT
public:
    CAEDlg(CEchoJobList& echoJobs, CPingJobList& pingJobs, QWidget* parent = nullptr);
    ~CAEDlg() override;

    // Members exchanged with the controls.
    uint32_t address = 0;  // host order
    // Shown in place of `address` when the entity's address was not valid; cleared by a valid one.
    std::optional<std::string> invalidAddress;
    int32_t port = 0;
    QString aeTitle;
    QString callingAETitle;
    int32_t saveLog = 1;
    std::array<QString, 6> echo;
    std::array<QString, 6> ping;

    // Members into controls; controls into members (false, with a message, for a bad value).
    void ToControls();
    bool FromControls(bool showMessages = true);

    int PendingPings() const { return pendingPings_.load(); }
    int PendingEchoes() const { return pendingEchoes_.load(); }

    void OnBenchmarkEcho();
    void OnBenchmarkPing();
    void OnEchoResult(const CProbeResult& result);
    void OnPingResult(const CProbeResult& result);

    // Controls, for tests and the caller.
    QLineEdit* ipEdit;
    QLineEdit* portEdit;
    QLineEdit* aeEdit;
    QLineEdit* callingEdit;
    QCheckBox* saveLogCheck;
    std::array<CProfileComboBox*, 6> echoCombos{};
    std::array<CProfileComboBox*, 6> pingCombos{};
    QPushButton* benchmarkEcho;
    QPushButton* benchmarkPing;

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool PendingRefusal();
    CAERecord TemporaryRecord() const;

    CEchoJobList& echoJobs_;
    CPingJobList& pingJobs_;
    std::atomic<int> pendingPings_{0};
    std::atomic<int> pendingEchoes_{0};
    appframe::GuardedReceiver receiver_{this};
};

// The leading decimal integer of a text, 0 when there is none.
int32_t LeadingInteger(const QString& text);
