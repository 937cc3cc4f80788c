// The browser page of the program: script boxes captioned "ZUL HTMLVIEW", local content kept
// from remote addresses, and the page script's bridge (a QWebChannel and the script that
// defines window.external.SaveXML) given to the program's own pages only. The decision is
// taken for every main-frame navigation before its document exists.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <optional>
#include <vector>

class QWebChannel;

class ZulWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // isOwnPage tells the program's own pages; channel is given to them only (not owned).
    ZulWebPage(std::function<bool(const QUrl&)> isOwnPage, QWebChannel* channel, QObject* parent = nullptr);

    void SetChannel(QWebChannel* channel) { channel_ = channel; }

    // The caption of script boxes.
    static QString Caption() { return QStringLiteral("ZUL HTMLVIEW"); }
    // Whether the page's current address is one of the program's own pages.
    bool ShowsOwnPage() const { return isOwnPage_(url()); }

    // Tests: answers for script prompts, taken in order instead of showing a dialog (an empty
    // optional cancels). The prompts asked are recorded.
    static void ScriptPrompts(std::vector<std::optional<QString>> answers);
    static const std::vector<QString>& PromptsAsked();
    // Tests: prompts are shown as dialogs again.
    static void ShowPromptDialogs();

signals:
    // A script prompt was answered with a text other than the one it offered: the page's script
    // edits its document that way.
    void PromptChangedText();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;

private:
    void GiveBridge(bool give);

    std::function<bool(const QUrl&)> isOwnPage_;
    QWebChannel* channel_;
    bool bridged_ = false;
};
