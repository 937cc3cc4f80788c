#include "reportbrowser/app/DocumentOpen.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/DcmElemCalls.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "core/DcmFile.h"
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

// Why a file the element-list reader refused cannot be read: it cannot be opened, it is a
// damaged Part 10 file (the reader's first remark says where), or it is no DICOM file.
std::string ReadFailure(const fs::path& path, int code) {
    if (!std::ifstream(path, std::ios::binary)) return path.string() + " cannot be opened";
    DcmElemNode* head = nullptr;
    DcmFileHeader header;
    DcmDiagText diagnostics;
    const int rc = DcmReadFile(path.c_str(), &head, &header, &diagnostics, nullptr);
    const bool partTen = header.preambleLength != 0;
    DcmFreeElemNodes(head);
    DcmFreeFileHeader(&header);
    if (!partTen || rc == 1) return CodeText(code);
    std::string what = path.filename().string() + " is damaged";
    const std::string first = diagnostics.str().substr(0, diagnostics.str().find_first_of("\r\n"));
    if (!first.empty()) what += " (" + first + ")";
    return what;
}

// A structured report shows itself by its SOP class, its modality, its value type or its
// content sequence.
bool HoldsReport(DcmHandle* list) {
    char text[72] = {};
    if (DcmGetElemValueByTag(list, 0x00080016u, text, sizeof text - 1, 0) == DcmSuccess &&
        std::string(text).rfind("1.2.840.10008.5.1.4.1.1.88.", 0) == 0) {
        return true;
    }
    std::fill(std::begin(text), std::end(text), '\0');
    if (DcmGetElemValueByTag(list, 0x00080060u, text, sizeof text - 1, 0) == DcmSuccess &&
        std::string(text).rfind("SR", 0) == 0) {
        return true;
    }
    for (const uint32_t tag : {0x0040A040u, 0x0040A730u}) {
        DcmHandle elem;
        if (DcmFindElem(list, tag, &elem) == DcmSuccess) return true;
    }
    return false;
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
        std::error_code ec;
        if (settings.stylesheet.empty()) {
            outcome.message = "invalid xsl file: the settings name no stylesheet (XMLFileName).";
        } else if (!fs::is_regular_file(settings.stylesheet, ec)) {
            outcome.message = "invalid xsl file: " + settings.stylesheet + " does not exist.";
        } else {
            outcome.message = "invalid xsl file: " + settings.stylesheet + " cannot be copied to " + folder.string() + ".";
        }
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
        outcome.message = "Read Dicom SR File error - " + (rc == DcmNoDicomFile ? ReadFailure(path, rc) : CodeText(rc));
        return outcome;
    }
    // Any DICOM file is shown as its XML document; one without a report only says so.
    const bool report = HoldsReport(&list);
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
    if (!report) outcome.note = path.filename().string() + " holds no structured report.";
    outcome.groupLengths = ReadGroupLengthLayout(path);
    return outcome;
}
