/*
 * Builds one dialog in two forms: the splash without buttons, which ShowSplash keeps up in an
 * event loop of its own, and the about box with an OK button. The title is painted by hand and
 * fitted to the widget's width on each paint, and the width and colour used are kept for the
 * accessors.
 */
#include "analyser/app/CAboutSplashDlg.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

#include "analyser/app/BuildId.h"
#include "appframe/HyperlinkStatic.h"

namespace sondrel {

namespace {
const QString kTitle = QStringLiteral("Sondrel");
}

TitleArea::TitleArea(QWidget* parent) : QWidget(parent) { setMinimumSize(420, 96); }

void TitleArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(80);
    font.setWeight(QFont::ExtraBold);
    // The face's own average width at this height stands for the stretch of 100.
    const int natural = std::max(1, QFontMetrics(font).averageCharWidth());
    int width = 50;
    QColor colour(52, 138, 140);
    int margin = 0;
    // Narrows in steps of 5 until at least 40 pixels stay free on each side, or the width is down
    // to 5. In a widget 420 wide the text may take 340, as (420 - 340) / 2 = 40. The first step
    // also changes the colour, so the first colour is seen only when width 50 fits.
    for (;;) {
        font.setStretch(std::clamp(width * 100 / natural, 1, 4000));
        margin = (this->width() - QFontMetrics(font).horizontalAdvance(kTitle)) / 2;
        if (margin >= 40 || width <= 5) break;
        width -= 5;
        colour = QColor(24, 107, 159);
    }
    lastWidth_ = width;
    lastColour_ = colour;
    painter.setFont(font);
    painter.setPen(colour);
    // drawText takes the baseline, so the ascent puts the top of the face at the widget's upper
    // edge.
    painter.drawText(QPoint(margin, QFontMetrics(font).ascent()), kTitle);
}

CAboutSplashDlg::CAboutSplashDlg(bool splash, QWidget* parent) : QDialog(parent), splash_(splash) {
    auto* layout = new QVBoxLayout(this);
    title_ = new TitleArea(this);
    layout->addWidget(title_);
    version_ = QStringLiteral("Version 2.00") + QStringLiteral(" Build: ") + QString::fromStdString(BuildId());
    auto* version = new QLabel(version_, this);
    layout->addWidget(version);
    layout->addWidget(new QLabel(QStringLiteral("DICOM network traffic analyser"), this));
    layout->addWidget(new QLabel(QSysInfo::prettyProductName(), this));
    link_ = new appframe::HyperlinkStatic(QString::fromLatin1(kWebAddress), this);
    layout->addWidget(link_);
    if (splash_) {
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setWindowTitle(QStringLiteral("Welcome to the world of Sondrel"));
    } else {
        setWindowTitle(QStringLiteral("About Sondrel"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        layout->addWidget(buttons);
    }
}

QString CAboutSplashDlg::VersionText() const { return version_; }

void CAboutSplashDlg::ShowSplash(int milliseconds) {
    show();
    raise();
    repaint();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    // The loop lives on this stack frame: EndSplash may reach it only while exec runs, so the
    // pointer is cleared right after.
    wait_ = &loop;
    loop.exec();
    wait_ = nullptr;
}

void CAboutSplashDlg::EndSplash() {
    if (wait_ != nullptr) wait_->quit();
}

}  // namespace sondrel
