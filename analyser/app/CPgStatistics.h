// The connection window's "Statistics" page: the association's statistics report, or the report
// of one peer of the capture document, shown as HTML in a browser over a list of the entries.
// The logic is statistics::StatisticsPageLogic; this page only holds the list and the view.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "analyser/statistics/StatisticsPageLogic.h"

class CCapturedAssociation;
class QComboBox;
class QLabel;

namespace sondrel {

// The browser of the page (control 1176): shows a report page.
class StatisticsBrowser;
class CStatisticsNotice;

class CPgStatistics : public QWidget {
    Q_OBJECT
public:
    explicit CPgStatistics(QWidget* parent = nullptr);
    ~CPgStatistics() override;

    // Set by the connection window before the page is first shown; the document owns all three.
    void SetAssociation(CCapturedAssociation* association, statistics::AssociationSource* associations,
                        statistics::PeerEndpointMap* peers);
    // Where the settings file is read (the program's folder by default).
    void SetFolders(statistics::StatisticsFolders folders) { folders_ = std::move(folders); }
    // Shows reports through another view instead of the browser (the tests); not owned.
    void SetReportView(statistics::ReportView* view) { view_ = view; }

    QComboBox* Combo() const { return combo_; }
    // The line that says the report is on its way, shown with a busy cursor from the first
    // showing until the browser has drawn its first page (the browser takes seconds to start).
    QLabel* LoadingLine() const { return loading_; }
    // The browser once the page was shown without a view of its own; else null (also when a
    // notice says why there is none).
    StatisticsBrowser* Browser() const { return browser_; }

    // The page becomes visible: fills the list on the first call and shows the association's
    // report.
    void OnSetActive();
    void OnPeerSelChange(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The layout's stretch at index, if that is where it is, taken out.
    void RemoveStretchAt(int index);
    // The notice laid out where the browser would be (at index `at`), as the page's view.
    void ShowInPlaceOfTheBrowser(CStatisticsNotice* notice, int at = 0);

    CCapturedAssociation* association_ = nullptr;
    statistics::AssociationSource* associations_ = nullptr;
    statistics::PeerEndpointMap* peers_ = nullptr;
    statistics::StatisticsFolders folders_;
    statistics::ReportView* view_ = nullptr;
    StatisticsBrowser* browser_ = nullptr;
    std::unique_ptr<statistics::StatisticsPageLogic> logic_;
    QComboBox* combo_;
    QLabel* loading_ = nullptr;
};

}  // namespace sondrel
