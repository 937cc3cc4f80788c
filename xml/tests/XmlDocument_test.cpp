// The XML layer's behaviours that the statistics documents, the de-identifier's XML pass and
// the report browser rely on. Expected texts are worked out from the XML 1.0 and XPath 1.0 rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testsupport/Oracle.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"
#include "xml/XmlNode.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Builds, loads, queries and saves small trees through Document and Node, then compares the text,
// the node counts or the raised DomError with values written in the tests. Each test makes its own
// Documents, and those that touch files use their own TempDir, so no state passes from one test to
// the next. Nodes come from a Document's Create calls and stay loose until an append or insert
// places them. Refused input is expected as DomError, while a failed load is expected as false.
TEST(XmlDocument, AnXmlInstructionBecomesTheDeclaration) {
    TempDir dir;
    xml::Document doc;
    // The returned Node is empty because the xml instruction sets the declaration instead of
    // adding a child, so there is no node to hand back.
    EXPECT_FALSE(doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\"")));
    doc.AppendChild(doc.CreateProcessingInstruction("xml-stylesheet", "type=\"text/xsl\" href=\"s.xsl\""));
    doc.AppendChild(doc.CreateElement("Report"));
    doc.Save(dir / "r.xml");
    EXPECT_EQ(ReadFile(dir / "r.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n"
              "<Report/>\n");
    xml::Document unknown;
    // An unknown encoding name has to fail while the tree is being built, not later when it is
    // saved.
    EXPECT_THROW(unknown.AppendChild(unknown.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"no-such\"")),
                 xml::DomError);
}

TEST(XmlDocument, BlankTextNodesSurviveLoadAndSaveUnchanged) {
    TempDir dir;
    const std::string text = "<?xml version=\"1.0\"?>\n<a>\n\t<b x=\"1\"/>\n\t<c>  </c>\n</a>\n";
    WriteFile(dir / "in.xml", text);
    xml::Document doc;
    ASSERT_TRUE(doc.Load(dir / "in.xml"));
    // The three texts are the blanks before b, between b and c, and after c. The two spaces inside
    // c are its own child and do not count here.
    EXPECT_EQ(doc.Root().Children(xml::NodeType::Text).size(), 3u);
    EXPECT_EQ(doc.Root().Children(xml::NodeType::Element).size(), 2u);
    EXPECT_EQ(doc.SelectSingleNode("/a/c").Text(), "  ");
    doc.Save(dir / "out.xml");
    EXPECT_EQ(ReadFile(dir / "out.xml"), text);
}

// A builder appends whitespace nodes one after another; they must stay separate nodes (a merge
// would free the node just appended under the caller's hands).
TEST(XmlDocument, NeighbouringTextNodesAreNotMerged) {
    xml::Document doc;
    xml::Node root = doc.AppendChild(doc.CreateElement("r"));
    xml::Node first = root.AppendChild(doc.CreateText("\n"));
    xml::Node second = root.AppendChild(doc.CreateText("\t"));
    // Writing through second after both appends shows that its handle still points into the tree:
    // the root's text becomes "\n" followed by "\t\t".
    second.SetText("\t\t");
    EXPECT_EQ(root.Children(xml::NodeType::Text).size(), 2u);
    EXPECT_EQ(first.Text(), "\n");
    EXPECT_EQ(root.Text(), "\n\t\t");
}

TEST(XmlDocument, TextsAreStoredAsTextNotMarkup) {
    xml::Document doc;
    xml::Node root = doc.AppendChild(doc.CreateElement("r"));
    root.AppendChild(doc.CreateElement("old"));
    const std::string value = "A & B <c/> &amp; \"q\" 'a'";
    // SetText replaces the children, so the element "old" goes, and "<c/>" in the value must not
    // become a new one. That is why zero elements are expected.
    root.SetText(value);
    root.SetAttribute("v", value);
    EXPECT_EQ(root.Children(xml::NodeType::Element).size(), 0u);
    EXPECT_EQ(root.Text(), value);
    EXPECT_EQ(root.Attribute("v"), value);

    xml::Document again;
    // The round trip checks the escaping: the "&amp;" already in the value must come back as those
    // five characters, not as a single "&".
    ASSERT_TRUE(again.LoadText(doc.ToString()));
    EXPECT_EQ(again.Root().Text(), value);
    EXPECT_EQ(again.Root().Attribute("v"), value);
}

TEST(XmlDocument, TextsThatWouldMakeTheFileMalformedAreRefused) {
    xml::Document doc;
    xml::Node root = doc.AppendChild(doc.CreateElement("r"));
    // The NUL row gives its length, 3, because the string would otherwise end at "a" and be valid.
    // The UTF-8 rows fail in different ways: C3 and E9 lack their continuation bytes, and ED A0 80
    // would encode U+D800.
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"control byte", std::string("a\x01z")},
        {"NUL", std::string("a\0z", 3)},
        {"invalid UTF-8", std::string("a\xC3z")},
        {"Latin-1 byte", std::string("caf\xE9")},
        {"surrogate", std::string("\xED\xA0\x80")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(root.SetText(row.text), xml::DomError);
        EXPECT_THROW(doc.CreateText(row.text), xml::DomError);
        EXPECT_THROW(root.SetAttribute("a", row.text), xml::DomError);
    }
    // "--" may not stand inside a comment, and "?>" would end the instruction early, leaving "b"
    // outside it.
    EXPECT_THROW(doc.CreateComment("a--b"), xml::DomError);
    EXPECT_THROW(doc.CreateProcessingInstruction("p", "a?>b"), xml::DomError);
    EXPECT_THROW(doc.CreateElement("no space"), xml::DomError);
    // Two-byte and four-byte sequences pass, and so do tab, CR and LF, the only characters below
    // U+0020 that XML 1.0 allows.
    EXPECT_NO_THROW(root.SetText("caf\xC3\xA9 \xF0\x9F\x98\x80\t\r\n"));
}

TEST(XmlDocument, AppendsMoveWithinADocumentAndCopyAcrossDocuments) {
    xml::Document a;
    xml::Node aRoot = a.AppendChild(a.CreateElement("a"));
    xml::Document b;
    ASSERT_TRUE(b.LoadText("<b><item n=\"1\">x<i/></item><item n=\"2\"/></b>"));
    xml::Node item = b.SelectSingleNode("/b/item[@n='1']");

    // Since item belongs to b, the returned Node is the copy in a. Later changes to the placed
    // element have to go through it, not through item.
    xml::Node copy = aRoot.AppendChild(item);
    EXPECT_NE(copy, item);
    EXPECT_EQ(a.ToString(), "<?xml version=\"1.0\"?>\n<a><item n=\"1\">x<i/></item></a>\n");
    EXPECT_EQ(b.SelectNodes("/b/item").size(), 2u);  // the source keeps its node

    // Within one document a placed node moves; InsertBefore puts it in front.
    xml::Node second = b.SelectSingleNode("/b/item[@n='2']");
    // The handle still equals the first child afterwards, so the node itself was moved and not
    // replaced by a copy.
    b.Root().InsertBefore(second, item);
    EXPECT_EQ(b.Root().FirstChild(), second);
    EXPECT_THROW(item.AppendChild(b.Root()), xml::DomError);  // into its own subtree

    // A fragment gives its children, in order.
    xml::Node fragment = a.CreateFragment();
    fragment.AppendChild(a.CreateText("\n"));
    fragment.AppendChild(a.CreateComment(" c "));
    aRoot.AppendChild(fragment);
    EXPECT_EQ(a.Root().LastChild().Type(), xml::NodeType::Comment);
    EXPECT_FALSE(fragment.FirstChild());

    // A clone is loose until placed; loose nodes die with their document.
    xml::Node clone = copy.Clone();
    a.Root().AppendChild(a.CreateElement("never-placed"));
    a.CreateElement("loose");
    aRoot.AppendChild(clone);
    // The two matches are the copy and its clone; the clone counts only now that it is placed.
    EXPECT_EQ(a.SelectNodes("//item").size(), 2u);
    EXPECT_THROW(a.AppendChild(a.CreateElement("second-root")), xml::DomError);
}

TEST(XmlDocument, QueryTextsAreMatchedLiterally) {
    xml::Document doc;
    xml::Node root = doc.AppendChild(doc.CreateElement("r"));
    // The names cover no quote, each kind alone, both kinds together, and a text that looks like
    // the end of a predicate plus a second path.
    const std::string names[] = {"plain", "it's", "say \"hi\"", "both ' and \"", "x'] | //*[@n='"};
    for (const std::string& name : names) root.AppendChild(doc.CreateElement("e")).SetAttribute("n", name);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto found = doc.SelectNodes("/r/e[@n=" + xml::XPathLiteral(name) + "]");
        // Put between plain single quotes, the last name would split into the tests @n='x' and
        // @n='' and match nothing, so one hit shows it stayed a single string.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Attribute("n"), name);
    }
    // XPath 1.0 literals have no escape, so a text with both quote kinds is cut at the apostrophe,
    // which goes between double quotes.
    EXPECT_EQ(xml::XPathLiteral("a'b\"c"), "concat('a', \"'\", 'b\"c')");
    EXPECT_FALSE(doc.SelectSingleNode("/r/missing"));
    EXPECT_TRUE(doc.SelectNodes("//missing").empty());
    EXPECT_EQ(root.SelectNodes("e").size(), 5u);  // relative to the node
    EXPECT_THROW(doc.SelectNodes("/r/e["), xml::DomError);
    // count() is a valid expression but gives a number, not a node set, so it throws instead of
    // returning an empty list.
    EXPECT_THROW(doc.SelectNodes("count(/r/e)"), xml::DomError);
}

TEST(XmlDocument, FailedLoadsReturnFalse) {
    TempDir dir;
    WriteFile(dir / "bad.xml", "<a><b></a>");
    WriteFile(dir / "cut.xml", "<a><b>");
    xml::Document doc;
    EXPECT_FALSE(doc.Load(dir / "missing.xml"));
    EXPECT_FALSE(doc.Load(dir / "bad.xml"));
    EXPECT_FALSE(doc.Load(dir / "cut.xml"));
    // After three failures on the same Document there is still no root, and the good load below
    // shows that it remains usable.
    EXPECT_FALSE(doc.Root());
    EXPECT_FALSE(doc.LoadText(""));
    EXPECT_TRUE(doc.LoadText("<ok/>"));
    EXPECT_EQ(doc.Root().Name(), "ok");
}

TEST(XmlDocument, LoadingReadsNoExternalEntity) {
    TempDir dir;
    WriteFile(dir / "secret.txt", "SECRET");
    WriteFile(dir / "x.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY s SYSTEM \"secret.txt\">]>\n<a>&s;</a>\n");
    xml::Document doc;
    // The load may succeed or fail; either is accepted as long as the file's content does not get
    // in. The search is for upper-case SECRET, so the file name in the DOCTYPE cannot match.
    if (doc.Load(dir / "x.xml")) {
        EXPECT_EQ(doc.Root().Text().find("SECRET"), std::string::npos);
    }
    EXPECT_EQ(doc.ToString().find("SECRET"), std::string::npos);
}

TEST(XmlDocument, SavingToAnUnwritablePathThrows) {
    TempDir dir;
    xml::Document doc;
    doc.AppendChild(doc.CreateElement("r"));
    // A try block is used instead of EXPECT_THROW because the error's code is checked too: it must
    // carry the system's ENOENT.
    try {
        doc.Save(dir / "no-such-folder" / "r.xml");
        ADD_FAILURE() << "no DomError";
    } catch (const xml::DomError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
}

}  // namespace
