// The program's view: the browser view whose own pages reach SaveXML through the web channel.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "reportbrowser/app/CZulHtmlView.h"
#include "reportbrowser/convert/GroupLengthLayout.h"

class CTambrelView;
class PrivateFolder;

// The one object page script reaches: window.external.SaveXML(document, option).
class SaveXmlBridge : public QObject {
    Q_OBJECT
public:
    explicit SaveXmlBridge(CTambrelView& view) : view_(view) {}
    Q_INVOKABLE int SaveXML(const QString& text, const QString& option);
    // What the last SaveXML did, in one sentence for the user.
    Q_INVOKABLE QString LastSaveOutcome() const;

private:
    CTambrelView& view_;
};

class CTambrelView : public CZulHtmlView {
    Q_OBJECT
public:
    // preferMeasurement gives the expanded "PreferMeasurement" path when asked.
    CTambrelView(const PrivateFolder& folder, std::function<std::string()> preferMeasurement, QWidget* parent = nullptr);

    // Saves the page's document text as SaveXML is asked to: 0 or the failing step's code.
    // Refused (2) unless the page shown is one of the program's own.
    int SaveXML(const QString& text, const QString& option);
    // What the last SaveXML did: "Saved to ...", "Nothing saved: ..." or "Save failed (n): ...".
    const QString& LastSaveOutcome() const { return lastOutcome_; }

    // Whether the page's document was edited (a prompt of the program's own page answered with
    // another text) since it was shown or last saved.
    bool HasUnsavedEdits() const { return unsavedEdits_; }
    // A new document is shown: nothing of it is edited yet.
    void ForgetEdits() { unsavedEdits_ = false; }

    // The group lengths of the DICOM file the shown document was converted from (empty for a
    // document opened as XML): a DICOM save writes them there and nowhere else.
    void SetSourceGroupLengths(GroupLengthLayout layout) { sourceGroupLengths_ = std::move(layout); }

private:
    std::function<std::string()> preferMeasurement_;
    GroupLengthLayout sourceGroupLengths_;
    QString lastOutcome_;
    bool unsavedEdits_ = false;
    SaveXmlBridge bridge_;
};
