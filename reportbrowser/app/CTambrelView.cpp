/*
 * Connects page script to saving. A script call reaches SaveXmlBridge over the web channel, which
 * forwards it to the view; SaveXML checks the page, runs SaveXmlDocument and keeps the outcome
 * text for LastSaveOutcome.
 */
#include "reportbrowser/app/CTambrelView.h"

#include <QWebChannel>

#include "appframe/FileDialogs.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/convert/SaveXml.h"

namespace {

// Page script must look the object up under this same name.
QWebChannel* MakeChannel(QObject* object, QObject* parent) {
    auto* channel = new QWebChannel(parent);
    channel->registerObject(QStringLiteral("tambrel"), object);
    return channel;
}

}  // namespace

int SaveXmlBridge::SaveXML(const QString& text, const QString& option) { return view_.SaveXML(text, option); }

QString SaveXmlBridge::LastSaveOutcome() const { return view_.LastSaveOutcome(); }

// The page test holds the folder by reference, so the folder must outlive the view.
CTambrelView::CTambrelView(const PrivateFolder& folder, std::function<std::string()> preferMeasurement, QWidget* parent)
    : CZulHtmlView([&folder](const QUrl& url) { return url.isLocalFile() && folder.Contains(url.toLocalFile().toStdString()); },
                   nullptr, parent),
      preferMeasurement_(std::move(preferMeasurement)),
      bridge_(*this) {
    // The channel needs the bridge, which needs the view: it is handed to the page afterwards.
    Page()->SetChannel(MakeChannel(&bridge_, this));
    // Changed prompts on foreign pages do not count as edits.
    connect(Page(), &ZulWebPage::PromptChangedText, this, [this] {
        if (Page()->ShowsOwnPage()) unsavedEdits_ = true;
    });
}

int CTambrelView::SaveXML(const QString& text, const QString& option) {
    if (!Page()->ShowsOwnPage()) {
        lastOutcome_ = QStringLiteral("Save failed (%1): saving is refused on this page.").arg(kSaveXmlNotADocument);
        return kSaveXmlNotADocument;
    }
    // Passed as a callback, so the dialog appears only if SaveXmlDocument calls it; an empty
    // string means no path was chosen.
    auto ask = [this]() -> std::string {
        appframe::FileDialogOptions options;
        options.open = false;
        options.filter = QStringLiteral("Dicom File (*.dcm)|*.dcm|XML Files (*.xml)|*.xml|All Files (*.*)|*.*|");
        options.overwritePrompt = true;
        const std::optional<QString> path = appframe::GetFileName(this, options);
        return path ? path->toStdString() : std::string();
    };
    const std::string prefer = option == QStringLiteral("PreferMeasurement") && preferMeasurement_ ? preferMeasurement_() : std::string();
    std::string errors;
    std::string outcome;
    const int rc =
        SaveXmlDocument(text.toStdString(), option.toStdString(), prefer, ask, &errors, &sourceGroupLengths_, &outcome);
    lastOutcome_ = QString::fromStdString(outcome);
    // Code 0 alone is not enough: with "Nothing saved: ..." the edits stay marked as unsaved.
    if (rc == 0 && outcome.rfind("Saved to ", 0) == 0) unsavedEdits_ = false;
    return rc;
}
