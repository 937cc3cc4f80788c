// The about box, which also serves as the start-up splash: the painted product title, the
// version with the build id, the system line and the project's web address as a link.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QWidget>

namespace appframe {
class HyperlinkStatic;
}

namespace sondrel {

inline constexpr const char* kWebAddress = "https://sondrel.example.org/";

// The title area: "Sondrel" in an extra-bold serif face, narrowed until it leaves a margin.
class TitleArea : public QWidget {
    Q_OBJECT
public:
    explicit TitleArea(QWidget* parent = nullptr);
    // The character width the title was last drawn with (50, 45, ...) and its colour.
    int LastWidth() const { return lastWidth_; }
    QColor LastColour() const { return lastColour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lastWidth_ = 0;
    QColor lastColour_;
};

class CAboutSplashDlg : public QDialog {
    Q_OBJECT
public:
    // splash: the start-up splash (no caption, shown at once, 2 s with the event loop running).
    explicit CAboutSplashDlg(bool splash, QWidget* parent = nullptr);

    QString VersionText() const;
    appframe::HyperlinkStatic* Link() const { return link_; }
    TitleArea* Title() const { return title_; }
    // Shows the splash and waits the given time with the event loop running.
    void ShowSplash(int milliseconds = 2000);
    // Ends the wait of ShowSplash at once.
    void EndSplash();

private:
    bool splash_;
    TitleArea* title_;
    appframe::HyperlinkStatic* link_;
    QString version_;
    QEventLoop* wait_ = nullptr;
};

}  // namespace sondrel
