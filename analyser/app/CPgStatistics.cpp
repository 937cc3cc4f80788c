#include "analyser/app/CPgStatistics.h"

#include <QComboBox>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "analyser/app/StatisticsView.h"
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

void CPgStatistics::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    OnSetActive();
}

void CPgStatistics::OnSetActive() {
    // Only the first activation fills the list and shows a report; later ones keep the page.
    if (association_ == nullptr || combo_->count() > 0) return;
    if (view_ == nullptr && !appframe::BrowserMayStartHere()) {
        // The engine would end the program: a notice takes the browser's place.
        ShowInPlaceOfTheBrowser(new CStatisticsNotice(this));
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
        std::string why;
        browser_ = MakeStatisticsBrowser(this, &why);
        if (browser_ == nullptr) {
            // Its library cannot be loaded: a notice says why.
            loading_->hide();
            unsetCursor();
            ShowInPlaceOfTheBrowser(new CStatisticsNotice(why, this), 1);
        } else {
            QWidget* widget = browser_->Widget();
            widget->setCursor(Qt::BusyCursor);
            browser_->OnLoadFinished(this, [this, widget](bool) {
                loading_->hide();
                unsetCursor();
                widget->unsetCursor();
            });
            static_cast<QVBoxLayout*>(layout())->insertWidget(1, widget, 1);
            RemoveStretchAt(2);
            view_ = browser_;
        }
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

void CPgStatistics::RemoveStretchAt(int index) {
    if (QLayoutItem* stretch = layout()->itemAt(index); stretch != nullptr && stretch->spacerItem() != nullptr) {
        layout()->removeItem(stretch);
        delete stretch;
    }
}

void CPgStatistics::ShowInPlaceOfTheBrowser(CStatisticsNotice* notice, int at) {
    static_cast<QVBoxLayout*>(layout())->insertWidget(at, notice, 1);
    RemoveStretchAt(at + 1);
    notice->show();
    view_ = notice;
}

void CPgStatistics::OnPeerSelChange(int index) {
    if (logic_) logic_->Choose(index);
}

}  // namespace sondrel
