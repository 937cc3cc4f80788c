#include "reportbrowser/app/DocumentOpen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "core/DcmElemCalls.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "core/ExpandEnvironmentPath.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/convert/ElemListToXml.h"

namespace fs = std::filesystem;

namespace {

std::string CodeText(int code) { return DcmErrorTextOrCode(code); }

std::string LowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The file name of a settings entry: the part after its last "/" or "\".
std::string EntryFileName(const std::string& entry) {
    const size_t slash = entry.find_last_of("/\\");
    return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

OpenOutcome PrepareDocument(const fs::path& path, const fs::path& folder, const OpenSettings& settings) {
    OpenOutcome outcome;
    if (path.empty()) {
        outcome.kind = OpenOutcome::Message;
        return outcome;
    }
    if (folder.empty() || settings.stylesheet.empty() ||
        !CopyFileReplacing(settings.stylesheet, folder / "SRParser.xsl")) {
        outcome.kind = OpenOutcome::Message;
        outcome.message = "invalid xsl file.";
        return outcome;
    }
    const std::string& side = settings.copyFileNames;
    for (size_t pos = 0; pos <= side.size();) {
        const size_t end = std::min(side.find(';', pos), side.size());
        std::string entry = side.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) continue;
        ExpandEnvironmentPath(entry);
        const std::string name = EntryFileName(entry);
        if (name.empty() || name == "." || name == "..") continue;
        CopyFileReplacing(entry, folder / name);  // a side file that cannot be copied is left out
    }

    const fs::path shown = folder / path.filename();
    const std::string ext = LowerExtension(path);
    if (ext == ".xml" || ext == ".htm" || ext == ".html") {
        // A file opened from the folder itself is shown as it is, not copied onto itself.
        if (SameFile(path, shown) || CopyFileReplacing(path, shown)) {
            outcome.kind = OpenOutcome::Show;
            outcome.page = shown;
        } else {
            outcome.kind = OpenOutcome::Message;
            outcome.message = "invalid xml file.";
        }
        return outcome;
    }

    DcmHandle list;
    int32_t index = 0;
    if (int rc = DcmReadFileToElemList(path.c_str(), &list, &index); rc != DcmSuccess) {
        outcome.message = "Read Dicom SR File error - " + CodeText(rc);
        return outcome;
    }
    const fs::path xmlPath = shown.string() + ".xml";
    std::string errors;
    const int rc = ElemListToXmlFile(&list, xmlPath.c_str(), &errors, index);
    DcmFreeElemList(&list);
    if (rc != 0) {
        outcome.message = "cannot convert elemlist to xml file - " + errors;
        return outcome;
    }
    outcome.kind = OpenOutcome::Show;
    outcome.page = xmlPath;
    return outcome;
}
