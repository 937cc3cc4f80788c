// XML files beside the DICOM files: every text node, CDATA section and attribute value whose whole
// trimmed text is an original value of this run gets the new value. CDATA sections count as text:
// a name kept there would leave the output identifying.
#include <libxml/tree.h>

#include <exception>
#include <filesystem>

#include "core/TextFormat.h"
#include "deidentify/engine/CAnonymizer.h"
#include "deidentify/engine/FolderChecks.h"
#include "deidentify/engine/PathText.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxXmlDepth = 512;

void ReplaceText(xmlNodePtr node, const ReplacementList& list) {
    if (node->content == nullptr) return;
    const std::string text = Trimmed(reinterpret_cast<const char*>(node->content));
    // Blank text between elements and empty values are never originals.
    if (text.empty()) return;
    const ReplacementPair* pair = list.FindUtf8(text);
    if (pair == nullptr) return;
    xml::Node(node).SetText(pair->replacementUtf8);
}

void ReplaceNode(xmlNodePtr node, const ReplacementList& list, int depth) {
    if (node == nullptr || depth > kMaxXmlDepth) return;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        ReplaceText(node, list);
        return;
    }
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) ReplaceNode(child, list, depth + 1);
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            ReplaceNode(reinterpret_cast<xmlNodePtr>(attribute), list, depth + 1);
        }
    }
}

}  // namespace

int32_t CAnonymizer::AnonymizeXmlFile(CollectedFile& file, const std::string& sourceFolder,
                                      const std::string& destFolder) {
    if (destFolder.empty() || file.state != 0) return 0;
    EnsureFolder(destFolder, 0);
    const std::string output = JoinPath(destFolder, file.newName);
    const std::string input = JoinPath(sourceFolder, file.name);
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) return 0;
    try {
        xml::Document document;
        if (!document.Load(input)) return 0;
        // The root element itself is visited too, its attributes included.
        ReplaceNode(document.Root().raw(), replacements_, 0);
        document.Save(output);
    } catch (const std::exception&) {
        return 0;
    }
    file.state = 3;
    ++succeeded_;
    return 1;
}
