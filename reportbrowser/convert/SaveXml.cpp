#include "reportbrowser/convert/SaveXml.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/DcmError.h"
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
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

int SaveXmlDocument(const std::string& documentText, const std::string& option, const std::string& preferPath,
                    const std::function<std::string()>& askPath, std::string* errorText) {
    std::string ignored;
    if (errorText == nullptr) errorText = &ignored;
    xml::Document document;
    if (!document.LoadText(documentText) || !document.Root()) return kSaveXmlNotADocument;
    // Saved as UTF-8 text whatever the page's serialisation declared.
    document.AppendChild(document.CreateProcessingInstruction("xml", "version='1.0' encoding='UTF-8'"));

    if (option == "PreferMeasurement") {
        std::error_code ec;
        if (preferPath.empty() || !fs::is_regular_file(preferPath, ec)) return 0;
        return SaveText(document, preferPath) ? 0 : kSaveXmlWriteFailed;
    }

    const std::string path = askPath ? askPath() : std::string();
    if (path.empty()) return 0;

    if (LowerExtension(path) == ".xml") {
        if (xml::Node href = document.SelectSingleNode("/DICOMXMLConverted/@href"); href) {
            href.SetText(fs::path(path).filename().string());
        }
        return SaveText(document, path) ? 0 : kSaveXmlWriteFailed;
    }

    DcmHandle list;
    if (int rc = DcmCreateElemList(&list); rc != DcmSuccess) return rc;
    if (XmlDomToElemList(&list, document, errorText, kImplicitLittleEndianIndex) != 0) {
        DcmFreeElemList(&list);
        return 1;
    }
    const int rc = DcmSaveElemList(path.c_str(), &list, kExplicitLittleEndianIndex, "Tambrel");
    DcmFreeElemList(&list);
    return rc;
}
