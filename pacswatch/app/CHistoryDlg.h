// "History": the session logs of one entity in a combo box, and two charts (ping above,
// C-ECHO below) of round-trip times, performance or availability over time with one shared
// cursor line.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsLineItem>
#include <QRadioButton>
#include <QtCharts/QChartView>

#include <array>
#include <filesystem>

#include "pacswatch/app/HistoryLog.h"

class CHistoryDlg : public QDialog {
    Q_OBJECT
public:
    CHistoryDlg(const std::filesystem::path& folder, const ProbeGuid& guid, const ProbeProfile& ping, const ProbeProfile& echo,
                QWidget* parent = nullptr);

    struct ChartOptions {
        QRadioButton* modes[3];
        QCheckBox* min;
        QCheckBox* max;
        QCheckBox* average;
    };

    QComboBox* logs;
    ChartOptions pingOptions{};
    ChartOptions echoOptions{};
    QChartView* pingChart;
    QChartView* echoChart;

    void OnSelectLog();
    void DrawCharts();
    void OnLogFile();
    // Puts the cursor of both charts at the time (ms since the epoch).
    void SetCursor(qreal msecs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Draw(QChartView* view, const ChartOptions& options, const std::vector<HistoryLine>& lines,
              const HistorySeries& series, bool ping);
    void PlaceCursor(QChartView* view, QGraphicsLineItem*& line, qreal msecs);

    std::vector<HistoryLogFile> files_;
    ProbeProfile ping_, echo_;
    HistoryLog log_;
    HistorySeries pingSeries_, echoSeries_;
    QGraphicsLineItem* pingCursor_ = nullptr;
    QGraphicsLineItem* echoCursor_ = nullptr;
};
