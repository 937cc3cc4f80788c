/*
 * Fills a VR box from the DICOM dictionary as the tag box is edited or an item chosen; text not
 * accepted as a tag leaves the VR box unchanged.
 */
#include "appframe/TagCombo.h"

#include <QComboBox>

#include <string>

#include "appframe/TagText.h"
#include "core/CDcmDictionary.h"

namespace appframe {

namespace {

void FillVr(QComboBox* vrBox, const QString& text) {
    const std::string tag = TagTextForLookup(text.toStdString());
    if (tag.empty() || vrBox == nullptr) return;
    std::string name;
    std::string vr;
    std::string vm;
    std::string status;
    const CDcmDictionary* dict = CDcmDictionary::GetInstance();
    if (dict == nullptr || dict->LookupByTagText(tag, name, vr, vm, status) != 0) vr.clear();
    vrBox->setEditText(QString::fromStdString(vr));
}

}  // namespace

void ConnectTagCombo(QComboBox* tag, QComboBox* vr) {
    // With vr as the context object, Qt drops the connection when that box is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(tag, &QComboBox::editTextChanged, vr, [vr](const QString& text) { FillVr(vr, text); });
    QObject::connect(tag, &QComboBox::textActivated, vr, [vr](const QString& text) { FillVr(vr, text); });
}

}  // namespace appframe
