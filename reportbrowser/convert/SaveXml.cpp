/*
 * Takes the XML text of an edited report and saves it as XML or as a DICOM file. The text is
 * parsed first; then the option picks between replacing a configured file and asking for a path,
 * whose extension decides the format. Each way out of SaveXmlDocument sets the outcome sentence
 * along with the status, mostly through the two small lambdas at its start.
 */
#include "reportbrowser/convert/SaveXml.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "core/DcmFileSave.h"
#include "core/DcmHandle.h"
#include "reportbrowser/convert/XmlToElemList.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kImplicitLittleEndianIndex = 2;
constexpr int32_t kExplicitLittleEndianIndex = 3;

bool SaveText(const xml::Document& document, const std::string& path) {
    try {
        document.Save(path);
        return true;
    } catch (const xml::DomError&) {
        return false;
    }
}

std::string LowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

int SaveXmlDocument(const std::string& documentText, const std::string& option, const std::string& preferPath,
                    const std::function<std::string()>& askPath, std::string* errorText,
                    const GroupLengthLayout* groupLengths, std::string* outcome) {
    std::string ignored;
    if (errorText == nullptr) errorText = &ignored;
    std::string unused;
    if (outcome == nullptr) outcome = &unused;
    auto failed = [outcome](int code, const std::string& cause) {
        *outcome = "Save failed (" + std::to_string(code) + "): " + cause + ".";
        return code;
    };
    auto saved = [outcome](const std::string& path) {
        *outcome = "Saved to " + path + ".";
        return 0;
    };

    // Parsed before the option is looked at, so a bad text gives status 2 even where no path would
    // have been chosen.
    xml::Document document;
    if (!document.LoadText(documentText) || !document.Root()) {
        return failed(kSaveXmlNotADocument, "the page gave no XML document with a root element");
    }
    // Saved as UTF-8 text whatever the page's serialisation declared.
    document.AppendChild(document.CreateProcessingInstruction("xml", "version='1.0' encoding='UTF-8'"));

    if (option == "PreferMeasurement") {
        std::error_code ec;
        if (preferPath.empty()) {
            *outcome = "Nothing saved: the settings name no PreferMeasurement file.";
            return 0;
        }
        // The error_code form does not throw; a path that cannot be examined counts as no file.
        if (!fs::is_regular_file(preferPath, ec)) {
            *outcome = "Nothing saved: the PreferMeasurement file " + preferPath +
                       " does not exist (only an existing file is replaced).";
            return 0;
        }
        return SaveText(document, preferPath) ? saved(preferPath)
                                              : failed(kSaveXmlWriteFailed, preferPath + " cannot be written");
    }

    // An unset function is treated like a cancelled dialog, since calling an empty std::function
    // would throw.
    const std::string path = askPath ? askPath() : std::string();
    if (path.empty()) {
        *outcome = "Nothing saved: Save As was cancelled.";
        return 0;
    }

    if (LowerExtension(path) == ".xml") {
        // A document with another root has no such attribute and is saved without this change.
        if (xml::Node href = document.SelectSingleNode("/DICOMXMLConverted/@href"); href) {
            href.SetText(fs::path(path).filename().string());
        }
        return SaveText(document, path) ? saved(path) : failed(kSaveXmlWriteFailed, path + " cannot be written");
    }

    DcmHandle list;
    if (int rc = DcmCreateElemList(&list); rc != DcmSuccess) return failed(rc, DcmErrorTextOrCode(rc));
    XmlConversion conversion;
    conversion.groupLengths = groupLengths;
    // The converter gets a pointer to this string, so it must live until the call returns; if it
    // stays empty, a general sentence is used as the cause.
    std::string fault;
    conversion.fault = &fault;
    if (XmlDomToElemList(&list, document, errorText, kImplicitLittleEndianIndex, conversion) != 0) {
        DcmFreeElemList(&list);
        return failed(1, fault.empty() ? std::string("the document cannot be converted to DICOM") : fault);
    }
    const int rc = DcmSaveElemList(path.c_str(), &list, kExplicitLittleEndianIndex, "Tambrel");
    // Freed before the status is examined, so success and failure both release the list.
    DcmFreeElemList(&list);
    if (rc == DcmNoDicomFile) return failed(rc, path + " could not be written");
    return rc == DcmSuccess ? saved(path) : failed(rc, DcmErrorTextOrCode(rc));
}
