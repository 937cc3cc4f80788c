// Stylesheet failures and the transform sandbox. Output bytes are compared with xsltproc in
// the oracle test; here the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/Oracle.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"
#include "xml/XmlStylesheet.h"

namespace {

// Compiles small stylesheets held in strings, runs them on small sources, and checks the result or
// the DomError. Sheet wraps templates in the stylesheet element and Parse turns the text into a
// Document. A text that does not parse is recorded as a failure, but Parse still returns its
// document and the test goes on.
xml::Document Parse(const std::string& text) {
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(text));
    return doc;
}

// The extra text lands inside the start tag right after an attribute, so it must begin with a
// space. The body is inserted as it is and must already be valid markup.
std::string Sheet(const std::string& body, const std::string& extra = "") {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" + extra + ">" +
           body + "</xsl:stylesheet>";
}

TEST(XmlStylesheet, TransformsToTextAndToDocument) {
    // The parsed Document is a temporary that is gone after this statement, so sheet must work
    // without the caller keeping it. The sum is 2 + 40, hence "[42]".
    const xml::Stylesheet sheet(Parse(Sheet(
        "<xsl:output method=\"text\"/><xsl:template match=\"/r\">[<xsl:value-of select=\"sum(v)\"/>]</xsl:template>")));
    xml::Document source = Parse("<r><v>2</v><v>40</v></r>");
    EXPECT_EQ(sheet.TransformToText(source), "[42]");
    EXPECT_EQ(sheet.TransformToText(source.Root()), "[42]");  // a node as the root of its own document

    // XPath positions start at 1, so v[2] is the element holding 40.
    const xml::Stylesheet copy(Parse(Sheet("<xsl:template match=\"/\"><out><xsl:copy-of select=\"r/v[2]\"/></out></xsl:template>")));
    xml::Document result = copy.TransformToDocument(source);
    EXPECT_EQ(result.Root().Name(), "out");
    EXPECT_EQ(result.SelectSingleNode("/out/v").Text(), "40");
}

TEST(XmlStylesheet, RefusalsRaiseDomError) {
    testsupport::TempDir dir;
    const std::string written = (dir / "written.txt").string();
    const struct {
        const char* what;
        std::string sheet;
    } rows[] = {
        {"not XSL", "<html/>"},
        {"bad XPath", Sheet("<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template>")},
        {"terminating message", Sheet("<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>")},
        // xsltproc writes this file; in-process transforms may not.
        {"writes a file", "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:template match=\"/\"><xsl:document href=\"" + written +
                              "\" method=\"text\">x</xsl:document></xsl:template></xsl:stylesheet>"},
    };
    xml::Document source = Parse("<r/>");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Compiling and transforming share one expression, so a row passes whichever of the two
        // steps throws.
        EXPECT_THROW(xml::Stylesheet(Parse(row.sheet)).TransformToText(source), xml::DomError);
    }
    // An exception alone would not show that the file was never created, so the path is checked
    // too.
    EXPECT_FALSE(std::filesystem::exists(written));
}

}  // namespace
