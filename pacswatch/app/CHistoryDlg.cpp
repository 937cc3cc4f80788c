/*
 * Shows an entity's logged probe history as two charts, ping above C-ECHO, with a cursor at the
 * same time in both. Choosing a log runs OnSelectLog, which reads and parses the file, builds one
 * series set per probe and calls DrawCharts; the option buttons call DrawCharts directly and reuse
 * the loaded data. Mouse events on either chart come in through eventFilter, are converted to a
 * time and passed to SetCursor. The position in the combo box is the index into files_, so the two
 * must keep the same order.
 */
#include "pacswatch/app/CHistoryDlg.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <fstream>
#include <sstream>

#include "appframe/Launcher.h"
#include "appframe/ScrollingPane.h"

namespace {

// tm counts years from 1900 and months from 0, QDate from year 0 and month 1: tm_year 100 with
// tm_mon 0 is January 2000. The time is taken as local time, and the result is the x value of the
// charts.
qreal Msecs(const std::tm& t) {
    const QDateTime time(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec));
    return static_cast<qreal>(time.toMSecsSinceEpoch());
}

CHistoryDlg::ChartOptions Options(QGroupBox* box, const QString& name) {
    CHistoryDlg::ChartOptions o{};
    auto* grid = new QGridLayout(box);
    const char* modes[3] = {"Resoponse Time ->", "Performance(%)", "Avaliability"};
    // The layout makes the group box the parent of these buttons, so the modes of one probe
    // exclude each other but not those of the other probe.
    for (int i = 0; i < 3; ++i) {
        o.modes[i] = new QRadioButton(modes[i]);
        o.modes[i]->setObjectName(name + "Mode" + QString::number(i));
        grid->addWidget(o.modes[i], i, 0);
    }
    o.min = new QCheckBox("Min");
    o.max = new QCheckBox("Max");
    o.average = new QCheckBox("Average");
    o.min->setObjectName(name + "Min");
    o.max->setObjectName(name + "Max");
    o.average->setObjectName(name + "Average");
    grid->addWidget(o.min, 0, 1);
    grid->addWidget(o.max, 0, 2);
    grid->addWidget(o.average, 0, 3);
    // The defaults are set before the constructor connects the toggled signals, so they draw
    // nothing yet.
    o.average->setChecked(true);
    o.modes[1]->setChecked(true);
    return o;
}

}  // namespace

CHistoryDlg::CHistoryDlg(const std::filesystem::path& folder, const ProbeGuid& guid, const ProbeProfile& ping,
                         const ProbeProfile& echo, QWidget* parent)
    : QDialog(parent), ping_(ping), echo_(echo) {
    setWindowTitle("History");
    setSizeGripEnabled(true);
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    pingChart = new QChartView;
    echoChart = new QChartView;
    for (QChartView* view : {pingChart, echoChart}) {
        view->setRenderHint(QPainter::Antialiasing);
        view->chart()->legend()->hide();
        view->chart()->setPlotAreaBackgroundBrush(Qt::white);
        view->chart()->setPlotAreaBackgroundVisible(true);
        // A chart view receives its mouse events on the viewport, so the filter has to sit there.
        // Mouse tracking makes moves arrive without a button held down.
        view->viewport()->installEventFilter(this);
        view->setMouseTracking(true);
        layout->addWidget(view, 1);
    }
    // The strip of options scrolls from side to side where the screen is too narrow for it (a
    // laptop screen at a scale factor of 1.5 or 2).
    auto* stripPage = new QWidget;
    auto* strip = new QHBoxLayout(stripPage);
    strip->setContentsMargins(0, 0, 0, 0);
    logs = new QComboBox;
    auto* logFile = new QPushButton("Log File");
    auto* pingBox = new QGroupBox("Ping");
    auto* echoBox = new QGroupBox("DICOM Verification");
    pingOptions = Options(pingBox, "ping");
    echoOptions = Options(echoBox, "echo");
    auto* ok = new QPushButton("OK");
    auto* left = new QVBoxLayout;
    left->addWidget(logs);
    left->addWidget(logFile);
    strip->addLayout(left);
    strip->addWidget(pingBox);
    strip->addWidget(echoBox);
    // OK stays in view beside it.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new appframe::ScrollingPane(stripPage, this, appframe::ScrollingPane::Scroll::Horizontally), 1);
    bottom->addWidget(ok, 0, Qt::AlignBottom);
    layout->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(logFile, &QPushButton::clicked, this, &CHistoryDlg::OnLogFile);
    for (const ChartOptions* o : {&pingOptions, &echoOptions}) {
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(o->modes[0]), static_cast<QAbstractButton*>(o->modes[1]),
                                   static_cast<QAbstractButton*>(o->modes[2]), static_cast<QAbstractButton*>(o->min),
                                   static_cast<QAbstractButton*>(o->max), static_cast<QAbstractButton*>(o->average)}) {
            // Every option leads to a full redraw; Draw starts from an empty chart, so repeated
            // signals do not add curves twice.
            connect(b, &QAbstractButton::toggled, this, [this] { DrawCharts(); });
        }
    }

    files_ = ListHistoryLogs(folder, guid);
    // Filled and positioned on the last log before the signal is connected, so none of this loads
    // a file. The explicit OnSelectLog below does the first load; with no logs the index is -1 and
    // both charts stay empty.
    for (const HistoryLogFile& f : files_) logs->addItem(QString::fromStdString(f.label));
    if (!files_.empty()) logs->setCurrentIndex(static_cast<int>(files_.size()) - 1);
    connect(logs, &QComboBox::currentIndexChanged, this, [this] { OnSelectLog(); });
    OnSelectLog();
}

// Any failure, be it no selection, a file that does not open or a text that does not parse,
// returns before the members change, so the title and charts of the previous log stay.
void CHistoryDlg::OnSelectLog() {
    const int index = logs->currentIndex();
    if (index < 0 || index >= static_cast<int>(files_.size())) return;
    std::ifstream in(files_[index].path, std::ios::binary);
    if (!in) return;
    constexpr size_t kLimit = 64u << 20;  // far beyond any session log
    std::string text(kLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read in a failed stream state, which is expected
    // here; gcount still tells how many bytes came in, and the rest of the buffer is cut off.
    text.resize(static_cast<size_t>(in.gcount()));
    HistoryLog log;
    // Parsed into a local object, so that a refused text cannot leave log_ half filled.
    if (!ParseHistoryLog(text, log)) return;
    log_ = std::move(log);
    setWindowTitle(QString::fromStdString(HistoryTitle(log_)));
    // The response limits come from the profiles given to the constructor, not from the log. Both
    // series must be rebuilt before the buttons below change, since a button that loses its tick
    // there still triggers DrawCharts.
    pingSeries_ = BuildSeries(log_.ping, ping_.perfectResponse, ping_.worstResponse);
    echoSeries_ = BuildSeries(log_.echo, echo_.perfectResponse, echo_.worstResponse);
    for (auto [series, options] : {std::pair{&pingSeries_, &pingOptions}, std::pair{&echoSeries_, &echoOptions}}) {
        options->modes[1]->setEnabled(series->hasPerformance);
        // Without performance values the mode is disabled and availability is chosen, whatever was
        // chosen before. The choice is not moved back when a later log has them.
        if (!series->hasPerformance) {
            // Silences only this button; the DrawCharts call at the end shows the new mode.
            const QSignalBlocker block(options->modes[2]);
            options->modes[2]->setChecked(true);
        }
    }
    DrawCharts();
}

void CHistoryDlg::DrawCharts() {
    Draw(pingChart, pingOptions, log_.ping, pingSeries_, true);
    Draw(echoChart, echoOptions, log_.echo, echoSeries_, false);
    pingCursor_ = nullptr;
    echoCursor_ = nullptr;
}

void CHistoryDlg::Draw(QChartView* view, const ChartOptions& options, const std::vector<HistoryLine>& lines,
                       const HistorySeries& series, bool ping) {
    QChart* chart = view->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        // removeAxis hands ownership back to the caller, so the axis is deleted here, whereas
        // removeAllSeries deletes the series itself.
        delete axis;
    }
    std::vector<QLineSeries*> curves;
    QString yLabel;
    // Makes one curve from count values starting at first: 3 and 2 give points 3 and 4. Each value
    // takes its time from the line with the same index, so the series must run parallel to lines.
    auto curve = [&](const std::vector<double>& values, size_t first, size_t count, const QString& label, QColor colour) {
        auto* s = new QLineSeries;
        for (size_t i = first; i < first + count && i < lines.size(); ++i) s->append(Msecs(lines[i].time), values[i]);
        s->setName(label);
        s->setColor(colour);
        s->setPointsVisible(true);
        curves.push_back(s);
    };
    const QString kind = ping ? "Ping" : "Echo";
    if (options.modes[0]->isChecked()) {
        struct Curve {
            QCheckBox* box;
            const std::vector<double>* values;
            const std::vector<HistoryRun>* runs;
            QString label;
            QColor colour;
        } kinds[3] = {{options.min, &series.minimum, &series.minimumRuns, "Min " + kind + " Time", QColor(51, 102, 0)},
                      {options.max, &series.maximum, &series.maximumRuns, "Max " + kind + " Time", QColor(255, 51, 153)},
                      {options.average, &series.average, &series.averageRuns, "Average " + kind + " Time", QColor(0, 0, 153)}};
        for (const Curve& c : kinds) {
            if (!c.box->isChecked()) continue;
            bool first = true;
            // Each run becomes a curve of its own, so no line bridges the gap between runs: runs
            // (first 0, count 3) and (first 5, count 2) draw points 0 to 2 and 5 to 6 with nothing
            // between. Only the first carries the label.
            for (const HistoryRun& run : *c.runs) {
                curve(*c.values, run.first, run.count, first ? c.label : QString(), c.colour);
                first = false;
            }
        }
        if (!curves.empty()) yLabel = "ms";
    } else if (options.modes[1]->isChecked() && !lines.empty() && series.hasPerformance) {
        curve(series.performance, 0, lines.size(), kind + " Performance", QColor(204, 0, 0));
        yLabel = "%";
    } else if (options.modes[2]->isChecked() && !lines.empty()) {
        curve(series.availability, 0, lines.size(), kind + " Avaliability", QColor(102, 0, 0));
        yLabel = "Avaliability";
    }
    // Nothing to show, for example response time with no box ticked or a log without lines: the
    // chart stays blank, without axes.
    if (curves.empty()) return;
    auto* x = new QDateTimeAxis;
    x->setFormat("dd HH:mm:ss");
    x->setTitleText("Time");
    auto* y = new QValueAxis;
    y->setTitleText(yLabel);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    qreal minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool firstPoint = true;
    for (QLineSeries* s : curves) {
        // A series can be attached only to an axis of its own chart, so both must have been added
        // first.
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        for (const QPointF& p : s->points()) {
            // The first point seeds all four limits; starting from 0 would stretch the time axis
            // back to 1970.
            if (firstPoint) {
                minX = maxX = p.x();
                minY = maxY = p.y();
                firstPoint = false;
            }
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    }
    // A single point, or equal values, would give a range without extent, so it is widened by one
    // second or one unit.
    if (maxX == minX) maxX = minX + 1000;
    if (maxY == minY) maxY = minY + 1;
    x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minX)), QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxX)));
    // The scale starts at 0 unless a value is negative: values from 20 to 80 show as 0 to 80.
    y->setRange(std::min(minY, 0.0), maxY);
}

void CHistoryDlg::OnLogFile() {
    const int index = logs->currentIndex();
    if (index < 0 || index >= static_cast<int>(files_.size())) return;
    appframe::OpenPathOrShowIt(QString::fromStdString(files_[index].path.string()), this);
}

// Converts a time to a horizontal position through the chart's first series; without a series
// there is no scale, and nothing is placed. Only x is used, so the 0 given as y does not matter.
void CHistoryDlg::PlaceCursor(QChartView* view, QGraphicsLineItem*& line, qreal msecs) {
    QChart* chart = view->chart();
    if (chart->series().isEmpty()) return;
    const QPointF at = chart->mapToPosition(QPointF(msecs, 0), chart->series().first());
    const QRectF area = chart->plotArea();
    if (line == nullptr) {
        // The chart is the line's parent item and owns it; the z value lifts it above the curves.
        line = new QGraphicsLineItem(chart);
        line->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        line->setZValue(10);
    }
    // The two charts may cover different times; a time outside this one puts the cursor at the
    // edge of its plot.
    const qreal xPos = std::clamp(at.x(), area.left(), area.right());
    line->setLine(xPos, area.top(), xPos, area.bottom());
}

void CHistoryDlg::SetCursor(qreal msecs) {
    PlaceCursor(pingChart, pingCursor_, msecs);
    PlaceCursor(echoChart, echoCursor_, msecs);
}

bool CHistoryDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress) {
        for (QChartView* view : {pingChart, echoChart}) {
            if (watched != view->viewport() || view->chart()->series().isEmpty()) continue;
            // The position goes from viewport to scene to chart and only then to axis values,
            // whose x is the time in milliseconds. The cast holds because only mouse events get
            // this far.
            const QPointF scene = view->mapToScene(static_cast<QMouseEvent*>(event)->position().toPoint());
            const QPointF value = view->chart()->mapToValue(view->chart()->mapFromScene(scene), view->chart()->series().first());
            SetCursor(value.x());
        }
    }
    // The event is passed on in every case, so the chart view still gets it unless the base class
    // filters it.
    return QDialog::eventFilter(watched, event);
}
