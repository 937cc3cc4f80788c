#include "analyser/app/CPgStatistics.h"

#include <QComboBox>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "analyser/app/CExplorerStatistics.h"
#include "analyser/app/ViewerFiles.h"
#include "analyser/statistics/StatisticsReportFolder.h"
#include "appframe/WaitCursor.h"

namespace sondrel {

CPgStatistics::CPgStatistics(QWidget* parent) : QWidget(parent), folders_(statistics::DefaultStatisticsFolders()) {
    setObjectName(QStringLiteral("CPgStatistics"));
    // The browser over the whole page but the list at the bottom, 2 pixels above it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addStretch(1);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("combo1179"));
    layout->addWidget(combo_);
    connect(combo_, &QComboBox::currentIndexChanged, this, &CPgStatistics::OnPeerSelChange);
}

CPgStatistics::~CPgStatistics() = default;

void CPgStatistics::SetAssociation(CCapturedAssociation* association, statistics::AssociationSource* associations,
                                   statistics::PeerEndpointMap* peers) {
    association_ = association;
    associations_ = associations;
    peers_ = peers;
    logic_.reset();
    const QSignalBlocker block(combo_);
    combo_->clear();
}

QWebEngineView* CPgStatistics::Browser() const { return browser_; }

void CPgStatistics::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    OnSetActive();
}

void CPgStatistics::OnSetActive() {
    // Only the first activation fills the list and shows a report; later ones keep the page.
    if (association_ == nullptr || combo_->count() > 0) return;
    if (view_ == nullptr && !appframe::BrowserMayStartHere()) {
        // The engine would end the program: a notice takes the browser's place.
        auto* notice = new CStatisticsNotice(this);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, notice, 1);
        if (QLayoutItem* stretch = layout()->itemAt(1); stretch != nullptr && stretch->spacerItem() != nullptr) {
            layout()->removeItem(stretch);
            delete stretch;
        }
        notice->show();
        view_ = notice;
    }
    if (view_ == nullptr) {
        // The browser comes with the first showing: most connection windows never show this page.
        // It takes seconds to start and draw: until it has, a line and the cursor say so.
        loading_ = new QLabel(QStringLiteral("Loading the statistics..."), this);
        loading_->setObjectName(QStringLiteral("loading"));
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, loading_);
        loading_->show();
        setCursor(Qt::BusyCursor);
        loading_->repaint();
        appframe::WaitCursor wait;  // while the browser is being made
        browser_ = new CExplorerStatistics(this);
        browser_->setCursor(Qt::BusyCursor);
        connect(browser_, &QWebEngineView::loadFinished, this, [this] {
            loading_->hide();
            unsetCursor();
            browser_->unsetCursor();
        });
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, browser_, 1);
        if (QLayoutItem* stretch = layout()->itemAt(2); stretch != nullptr && stretch->spacerItem() != nullptr) {
            layout()->removeItem(stretch);
            delete stretch;
        }
        view_ = browser_;
    }
    if (!logic_) {
        statistics::StatisticsPageContext context;
        context.association = association_;
        context.associations = associations_;
        context.peers = peers_;
        context.folders = folders_;
        context.reportFolder = statistics::StatisticsReportFolder(ViewerTempFolder());
        logic_ = std::make_unique<statistics::StatisticsPageLogic>(std::move(context), *view_);
    }
    logic_->Activate();
    const QSignalBlocker block(combo_);
    for (const statistics::PageEntry& entry : logic_->Entries()) combo_->addItem(QString::fromStdString(entry.text));
    combo_->setCurrentIndex(combo_->count() > 0 ? 0 : -1);
}

void CPgStatistics::OnPeerSelChange(int index) {
    if (logic_) logic_->Choose(index);
}

}  // namespace sondrel
