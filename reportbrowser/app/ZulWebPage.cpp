/*
 * Decides at each main-frame navigation whether the new document gets the save bridge, and answers
 * the page's script boxes. The bridge has two halves that come and go together: the web channel
 * and an injected script that defines window.external. A save call made before the channel is
 * connected waits in a queue, which is run once the connection stands. Prompts take their answer
 * from a scripted list or from a dialog, and both ways signal a changed text.
 */
#include "reportbrowser/app/ZulWebPage.h"

#include <QFile>
#include <QFontMetrics>
#include <QInputDialog>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

#include "appframe/Boxes.h"
#include "core/DcmMessageBox.h"

namespace {

const QString kBridgeScriptName = QStringLiteral("tambrel-bridge");

// Defines window.external.SaveXML(document, option): the document (or a text) is serialised
// and handed to the host; the host's answer comes back through a Promise, and what the save
// did, in words, is left in window.external.lastSaveOutcome before the Promise settles.
const char kSaveXmlShim[] = R"JS(
(function () {
  var bridge = null;
  var waiting = [];
  function connect() {
    if (bridge || waiting.connecting) return;
    waiting.connecting = true;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.tambrel;
      var calls = waiting.splice(0, waiting.length);
      calls.forEach(function (call) { call(); });
    });
  }
  var external = {
    lastSaveOutcome: '',
    SaveXML: function (doc, option) {
      var text = typeof doc === 'string' ? doc : new XMLSerializer().serializeToString(doc);
      var how = option === undefined || option === null ? '' : String(option);
      return new Promise(function (resolve) {
        var call = function () {
          bridge.SaveXML(text, how, function (result) {
            bridge.LastSaveOutcome(function (words) {
              external.lastSaveOutcome = words;
              resolve(result);
            });
          });
        };
        if (bridge) { call(); } else { waiting.push(call); connect(); }
      });
    }
  };
  Object.defineProperty(window, 'external', { value: external, configurable: true, writable: true });
})();
)JS";

// This list and the two values below are shared by all pages of the process, so a test can set
// them without having the page at hand.
std::vector<std::optional<QString>>& PromptAnswers() {
    static std::vector<std::optional<QString>> answers;
    return answers;
}
bool& PromptsScripted() {
    static bool scripted = false;
    return scripted;
}
std::vector<QString>& Asked() {
    static std::vector<QString> asked;
    return asked;
}

QWebEngineScript BridgeScript() {
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (channelScript.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channelScript.readAll());
    // The channel library comes first because the script after it uses its QWebChannel
    // constructor.
    source += QString::fromUtf8(kSaveXmlShim);
    QWebEngineScript script;
    script.setName(kBridgeScriptName);
    script.setSourceCode(source);
    // Injected at document creation, so window.external is there before the page's own scripts
    // run.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's scripts run in the main world; the channel is set for the same world in
    // GiveBridge, and the two must agree.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

ZulWebPage::ZulWebPage(std::function<bool(const QUrl&)> isOwnPage, QWebChannel* channel, QObject* parent)
    : QWebEnginePage(parent), isOwnPage_(std::move(isOwnPage)), channel_(channel) {
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page in the private folder loads its stylesheet and side files from there, so local files
    // stay reachable while remote addresses are shut off.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

// Replaces the answers still waiting and forgets the prompts recorded so far, so each call starts
// afresh.
void ZulWebPage::ScriptPrompts(std::vector<std::optional<QString>> answers) {
    PromptAnswers() = std::move(answers);
    PromptsScripted() = true;
    Asked().clear();
}

const std::vector<QString>& ZulWebPage::PromptsAsked() { return Asked(); }

void ZulWebPage::ShowPromptDialogs() { PromptsScripted() = false; }

void ZulWebPage::GiveBridge(bool give) {
    // Going from one own page to another changes nothing; without this test the script would be
    // inserted a second time.
    if (give == bridged_) return;
    bridged_ = give;
    if (give) {
        setWebChannel(channel_, QWebEngineScript::MainWorld);
        scripts().insert(BridgeScript());
    } else {
        setWebChannel(nullptr);
        for (const QWebEngineScript& script : scripts().find(kBridgeScriptName)) scripts().remove(script);
    }
}

bool ZulWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // Frames inside a page leave the bridge as it is. No navigation is refused here; an address
    // that is not an own page just loads without the bridge.
    if (isMainFrame) GiveBridge(isOwnPage_(url));
    return true;
}

void ZulWebPage::javaScriptAlert(const QUrl&, const QString& msg) {
    appframe::ShowBox(Caption(), msg, DcmMbOk | DcmMbIconWarning, qobject_cast<QWidget*>(parent()));
}

bool ZulWebPage::javaScriptConfirm(const QUrl&, const QString& msg) {
    return appframe::ShowBox(Caption(), msg, DcmMbOkCancel | DcmMbIconQuestion, qobject_cast<QWidget*>(parent())) ==
           DcmIdOk;
}

// False means cancelled, which the page's script sees as null, and result is then left unwritten.
// An empty text that was accepted is still an answer.
bool ZulWebPage::javaScriptPrompt(const QUrl&, const QString& msg, const QString& defaultValue, QString* result) {
    if (PromptsScripted()) {
        Asked().push_back(msg);
        auto& answers = PromptAnswers();
        // Once the list is used up, further prompts count as cancelled, so a test never waits on a
        // dialog.
        if (answers.empty()) return false;
        const std::optional<QString> answer = answers.front();
        answers.erase(answers.begin());
        if (!answer) return false;
        *result = *answer;
        if (*result != defaultValue) emit PromptChangedText();
        return true;
    }
    QInputDialog dialog(qobject_cast<QWidget*>(parent()));
    dialog.setWindowTitle(Caption());
    dialog.setLabelText(msg);
    dialog.setTextValue(defaultValue);
    // Wide enough for the text it offers, within the screen: a long value is not cut off.
    const QFontMetrics metrics(dialog.font());
    const int wanted = std::max(metrics.horizontalAdvance(defaultValue), metrics.horizontalAdvance(msg)) + 80;
    const QScreen* screen = dialog.screen();
    // At most nine tenths of the screen's width: on a 1920 pixel screen room is 1728, so a wanted
    // width of 2580 is cut to 1728. A short text wanting 180 gets the dialog's own hint when that
    // is wider.
    const int room = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : wanted;
    dialog.resize(std::max(dialog.sizeHint().width(), std::min(wanted, room)), dialog.sizeHint().height());
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (!ok) return false;
    *result = dialog.textValue();
    if (*result != defaultValue) emit PromptChangedText();
    return true;
}
