/*
 * Plots one rate of a statistics history file against time. The constructor takes the folder from
 * the INI store and lists its files; after that the signals of the two combo boxes drive the work.
 * OnFileChange parses the chosen file and offers its rates, and OnRateChange computes the points
 * of one rate and fits the axes. Box indexes are used directly on entries_ and offered_.rates, so
 * each box must be filled in the order of its vector.
 */
#include "analyser/app/CStatisticsHistoryDlg.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <string>

#include "appframe/Boxes.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QDateTime DateTimeFromOleDate(double date) {
    const double whole = std::floor(date);
    // Rounding just before midnight can give a full 86400000, which is no valid time of day; the
    // division below carries it into the date and the remainder becomes 0. As an example, 2.5
    // gives two days after 30 December 1899 and 43200000 ms, so 1 January 1900 at 12:00.
    int64_t milliseconds = std::llround((date - whole) * 86400.0 * 1000.0);
    const QDate day = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole) + milliseconds / 86400000);
    milliseconds %= 86400000;
    return QDateTime(day, QTime::fromMSecsSinceStartOfDay(static_cast<int>(milliseconds)), Qt::LocalTime);
}

CStatisticsHistoryDlg::CStatisticsHistoryDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CStatisticsHistoryDlg"));
    setWindowTitle(QStringLiteral("Statistics History"));
    files_ = new QComboBox(this);
    files_->setObjectName(QStringLiteral("combo1250"));
    files_->setMinimumContentsLength(14);
    rates_ = new QComboBox(this);
    rates_->setObjectName(QStringLiteral("combo1251"));
    rates_->setMinimumContentsLength(30);
    rates_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    series_ = new QLineSeries;
    series_->setColor(QColor(0, 255, 0));
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundBrush(Qt::white);
    chart->addSeries(series_);
    auto* x = new QDateTimeAxis;
    x->setTitleText(QStringLiteral("Time"));
    x->setFormat(QStringLiteral("dd HH:mm:ss"));
    auto* y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // An axis can be attached only when the chart already holds both it and the series, hence this
    // order. The chart owns all three, and the view owns the chart.
    series_->attachAxis(x);
    series_->attachAxis(y);
    view_ = new QChartView(chart, this);
    view_->setObjectName(QStringLiteral("chart1001"));
    view_->setRenderHint(QPainter::Antialiasing);

    // The chart over the two lists, 3 pixels from every edge and from each other.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(3);
    grid->addWidget(view_, 0, 0, 1, 3);
    grid->addWidget(files_, 1, 0);
    grid->addWidget(rates_, 1, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 1);
    resize(720, 480);

    connect(files_, &QComboBox::currentIndexChanged, this, &CStatisticsHistoryDlg::OnFileChange);
    connect(rates_, &QComboBox::currentIndexChanged, this, &CStatisticsHistoryDlg::OnRateChange);

    std::string folder;
    if (CIniStore* ini = CIniStore::GetInstance()) ini->ReadString("General", "StatisticsHistory", &folder);
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    std::error_code ec;
    // A missing INI store also ends here, as folder is then still empty. The error_code overload
    // keeps is_directory from throwing. The dialog is still built, but with entries_ empty
    // OnFileChange returns at its first test.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        appframe::ShowBox(appframe::ErrorCaption(),
                          QStringLiteral("The Sttatistics History Folder is not valid, please set at Statistics Setting"),
                          DcmMbOk | DcmMbIconError, parent);
        return;
    }
    folder_ = folder;
    entries_ = statistics::ListHistoryFiles(folder_);
    {
        // The first item added to an empty box becomes current at once; the block keeps that from
        // starting a load while the list is being filled.
        const QSignalBlocker block(files_);
        for (const statistics::HistoryFileEntry& entry : entries_) files_->addItem(Q(entry.display));
    }
    if (!entries_.empty()) files_->setCurrentIndex(static_cast<int>(entries_.size()) - 1);
}

CStatisticsHistoryDlg::~CStatisticsHistoryDlg() = default;

QChart* CStatisticsHistoryDlg::Chart() const { return view_->chart(); }

void CStatisticsHistoryDlg::ClearChart() {
    series_->clear();
    shown_ = {};
}

void CStatisticsHistoryDlg::OnFileChange(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    ClearChart();
    {
        const QSignalBlocker block(rates_);
        rates_->clear();
    }
    // Dropped before the load, so that if it fails no rate of the former file can be drawn:
    // OnRateChange returns while document_ is empty.
    offered_ = {};
    document_.reset();
    xml::Document document;
    if (!document.Load(folder_ / entries_[static_cast<size_t>(index)].name) || !document.Root()) return;
    document_ = std::move(document);
    offered_ = statistics::ReadHistoryRates(*document_);
    if (offered_.filterAddress.empty()) return;
    setWindowTitle(Q(offered_.caption));
    {
        const QSignalBlocker block(rates_);
        for (const statistics::HistoryRate& rate : offered_.rates) rates_->addItem(Q(rate.text));
        // Adding items made the first rate current without a signal. Going back to -1 makes the
        // setCurrentIndex(0) below a real change, so OnRateChange runs even when there is a single
        // rate.
        rates_->setCurrentIndex(-1);
    }
    if (!offered_.rates.empty()) rates_->setCurrentIndex(0);
}

void CStatisticsHistoryDlg::OnRateChange(int index) {
    if (!document_ || index < 0 || index >= static_cast<int>(offered_.rates.size())) return;
    ClearChart();
    shown_ = statistics::ChartHistoryRate(*document_, offered_, offered_.rates[static_cast<size_t>(index)]);
    if (shown_.points.empty()) return;
    QList<QPointF> points;
    double low = shown_.points.front().y, high = low;
    for (const statistics::ChartPoint& p : shown_.points) {
        // QDateTimeAxis takes its x values as milliseconds since the epoch.
        points.append(QPointF(static_cast<qreal>(DateTimeFromOleDate(p.x).toMSecsSinceEpoch()), p.y));
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    series_->replace(points);
    setWindowTitle(Q(shown_.caption));
    auto* x = qobject_cast<QDateTimeAxis*>(Chart()->axes(Qt::Horizontal).value(0));
    auto* y = qobject_cast<QValueAxis*>(Chart()->axes(Qt::Vertical).value(0));
    // Taking the ends from the first and last points relies on the points being in time order.
    if (x != nullptr) x->setRange(DateTimeFromOleDate(shown_.points.front().x), DateTimeFromOleDate(shown_.points.back().x));
    if (y != nullptr) {
        y->setTitleText(Q(shown_.yLabel));
        // The axis starts at 0 unless a value is negative. A flat curve still gets some height:
        // all values 5 give 0 to 6, before applyNiceNumbers adjusts the ends.
        y->setRange(std::min(0.0, low), high > low ? high : low + 1);
        y->applyNiceNumbers();
    }
}

}  // namespace sondrel
