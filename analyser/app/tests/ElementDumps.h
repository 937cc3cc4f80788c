// Element dumps for the tree windows' tests: what dcmdump shows of a file and what a tree's Qt
// model serves (depth, tag, VR, length and text value at every depth), in one comparable form.
#pragma once

#include <QModelIndex>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/ElementItemModel.h"
#include "testsupport/Oracle.h"

namespace elemdump {

namespace fs = std::filesystem;
using sondrel::ElementItemModel;

// One element of a dump: depth, tag, VR, length and value text.
struct Element {
    int depth = 0;
    std::string tag;
    std::string vr;
    uint32_t length = 0;
    std::string value;
    bool operator==(const Element&) const = default;
};

inline void PrintTo(const Element& e, std::ostream* os) {
    *os << e.depth << " " << e.tag << " " << e.vr << " #" << e.length << " [" << e.value << "]";
}

inline bool TextVR(const std::string& vr) {
    static const std::vector<std::string> texts{"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                                "PN", "SH", "ST", "TM", "UI", "UT"};
    return std::find(texts.begin(), texts.end(), vr) != texts.end();
}

// The elements dcmdump shows (delimiters, which it adds for re-encoding, left out).
inline std::vector<Element> DcmdumpElements(const fs::path& file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{"dcmdump", "-Un", "+L"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    const testsupport::CommandResult r = testsupport::Run(argv);
    std::vector<Element> out;
    const std::regex line(R"(^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) (\w\w) (.*?) +# *(\d+|u/l), *\d+ )");
    std::istringstream in(r.out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        if (!std::regex_search(text, m, line)) continue;
        Element e;
        e.depth = static_cast<int>(m[1].length() / 2);
        e.tag = m[2].str() + m[3].str();
        for (char& c : e.tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (e.tag == "FFFEE00D" || e.tag == "FFFEE0DD") continue;
        e.vr = m[4].str();
        for (char& c : e.vr) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (e.tag.rfind("FFFE", 0) == 0) e.vr.clear();
        e.length = m[6].str() == "u/l" ? 0xFFFFFFFFu : static_cast<uint32_t>(std::stoul(m[6].str()));
        const std::string value = m[5].str();
        if (TextVR(e.vr) && value.size() >= 2 && value.front() == '[') e.value = value.substr(1, value.size() - 2);
        out.push_back(e);
    }
    return out;
}

// The same through the tree's Qt model: element rows, their Length rows and their content (rows
// made on demand are made, as expanding their message does).
inline void TreeElements(ElementItemModel& model, const QModelIndex& parent, int depth, std::vector<Element>& out) {
    static const std::regex label(R"(^\(([0-9A-F]{4}), ([0-9A-F]{4})\))");
    if (model.canFetchMore(parent)) model.fetchMore(parent);
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (model.canFetchMore(index)) model.fetchMore(index);
        const std::string text = model.data(index).toString().toStdString();
        std::smatch m;
        if (!std::regex_search(text, m, label)) {
            TreeElements(model, index, depth, out);  // a container row
            continue;
        }
        Element e;
        e.depth = depth;
        e.tag = m[1].str() + m[2].str();
        std::string vr = model.data(model.index(row, 1, parent)).toString().toStdString();
        e.vr = vr.rfind("__(", 0) == 0 ? vr.substr(3, 2) : vr.substr(0, 2);
        if (e.tag.rfind("FFFE", 0) == 0) e.vr.clear();
        for (int c = 0; c < model.rowCount(index); ++c) {
            const QModelIndex child = model.index(c, 0, index);
            if (model.data(child).toString() == QStringLiteral("Length")) {
                e.length = static_cast<uint32_t>(std::stoul(model.data(model.index(c, 2, index)).toString().toStdString()));
            }
        }
        if (e.tag != "FFFEE00D" && e.tag != "FFFEE0DD") {
            if (TextVR(e.vr)) {
                // dcmdump leaves out the pad and the UID's name that the tree adds.
                e.value = model.data(model.index(row, 2, parent)).toString().toStdString();
                if (e.vr == "UI" && e.value.find(" (") != std::string::npos) e.value.erase(e.value.find(" ("));
                while (!e.value.empty() && (e.value.back() == ' ' || e.value.back() == '\0')) e.value.pop_back();
            }
            out.push_back(e);
        }
        TreeElements(model, index, depth + 1, out);
    }
}

// dcmdump's elements, with the text values of a file with a Specific Character Set as dcmdump
// converts them to UTF-8 (the converted lengths and the new character set left aside). This
// dcmdump's iconv cannot convert ISO 2022 IR 87: then values holding escape sequences are
// converted by iconv's ISO-2022-JP, through a scratch file in the folder given.
inline std::vector<Element> ExpectedElements(const fs::path& file, const fs::path& scratch = {}) {
    std::vector<Element> plain = DcmdumpElements(file);
    const std::vector<Element> utf8 = DcmdumpElements(file, {"+U8"});
    if (utf8.size() == plain.size()) {
        for (size_t i = 0; i < plain.size(); ++i) {
            if (plain[i].tag != "00080005") plain[i].value = utf8[i].value;
        }
    } else if (!scratch.empty()) {
        for (Element& e : plain) {
            if (e.value.find('\x1b') == std::string::npos) continue;
            testsupport::WriteFile(scratch / "value.iso2022", e.value);
            e.value = testsupport::Run({"iconv", "-f", "ISO-2022-JP", "-t", "UTF-8", (scratch / "value.iso2022").string()}).out;
        }
    }
    return plain;
}
}  // namespace elemdump
