// The XML layer against the command-line tools of the same libraries: what it saves passes
// xmllint, and its in-process transforms give xsltproc's bytes.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/Oracle.h"
#include "xml/XmlDocument.h"
#include "xml/XmlNode.h"
#include "xml/XmlStylesheet.h"

namespace {


using testsupport::TempDir;

// Builds or loads documents in process and lets outside programs judge them: xmllint by its exit
// code and XPath answers, xsltproc by the bytes it prints. Both tests first assert that their tool
// is present. The inputs under kData are only read; what gets saved goes to a temporary folder.
const std::filesystem::path kData = testsupport::SourceDir() / "xml" / "tests" / "data";

TEST(XmlOracle, SavedDocumentsPassXmllint) {
    ASSERT_TRUE(testsupport::RequireTool("xmllint"));
    TempDir dir;
    xml::Document other;
    ASSERT_TRUE(other.LoadText("<x><y a=\"1\">&amp;</y></x>"));

    xml::Document doc;
    doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    doc.AppendChild(doc.CreateProcessingInstruction("xml-stylesheet", "type=\"text/xsl\" href=\"s.xsl\""));
    doc.AppendChild(doc.CreateComment(" made by a test "));
    xml::Node root = doc.AppendChild(doc.CreateElement("Report"));
    root.AppendChild(doc.CreateText("\n\t"));
    xml::Node value = root.AppendChild(doc.CreateElement("Value"));
    value.SetAttribute("Name", "both ' and \" & <");
    // XML does not allow a bare "]]>" in text, so saving must escape its ">" for xmllint to accept
    // the file.
    value.SetText("a & b < c ]]> caf\xC3\xA9");
    root.AppendChild(doc.CreateText("\n\t"));
    // The y element belongs to other, so a copy is placed here; its "&amp;" is read back below as
    // "&".
    root.AppendChild(other.Root().FirstChild());
    root.AppendChild(doc.CreateText("\n"));

    const auto path = dir / "built.xml";
    doc.Save(path);
    const auto lint = testsupport::Run({"xmllint", "--noout", path.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    // The final "\n" is the line end xmllint prints after a string result, not part of the
    // attribute.
    EXPECT_EQ(testsupport::Run({"xmllint", "--xpath", "string(/Report/Value/@Name)", path.string()}).out, "both ' and \" & <\n");
    EXPECT_EQ(testsupport::Run({"xmllint", "--xpath", "string(/Report/Value)", path.string()}).out, "a & b < c ]]> caf\xC3\xA9\n");
    EXPECT_EQ(testsupport::Run({"xmllint", "--xpath", "string(/Report/y)", path.string()}).out, "&\n");

    // A loaded file saved again, blanks and instruction included.
    xml::Document report;
    ASSERT_TRUE(report.Load(kData / "report.xml"));
    report.Save(dir / "again.xml");
    const auto again = testsupport::Run({"xmllint", "--noout", (dir / "again.xml").string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST(XmlOracle, TransformsEqualXsltproc) {
    ASSERT_TRUE(testsupport::RequireTool("xsltproc"));
    const char* sheets[] = {"report.xsl", "summary.xsl"};
    xml::Document report;
    ASSERT_TRUE(report.Load(kData / "report.xml"));
    for (const char* name : sheets) {
        SCOPED_TRACE(name);
        xml::Document xsl;
        ASSERT_TRUE(xsl.Load(kData / name));
        const xml::Stylesheet sheet(xsl);
        const auto expected = testsupport::Run({"xsltproc", "--nonet", (kData / name).string(), (kData / "report.xml").string()});
        // A failed run stops the test here, so that broken or empty output is not taken as the
        // expected text.
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        // One compiled sheet and one report serve both transforms, so the first must leave them
        // fit for the second, which passes the document as a Node and has to give the same bytes.
        EXPECT_EQ(sheet.TransformToText(report), expected.out);
        EXPECT_EQ(sheet.TransformToText(report.AsNode()), expected.out);
    }
}

}  // namespace
