// Documents written element by element: the same bytes Document::Save writes for the same tree
// (the layout, escaping in texts and attributes, empty elements and empty texts, UTF-8), the
// checks Document makes, and a target left alone until the writer commits.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/Oracle.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFileWriter.h"
#include "xml/XmlNode.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Holds FileWriter to two measures: the bytes Document::Save gives for the same tree, and refusals
// that raise DomError and leave the target as it was. Calls run in document order: attributes come
// before an element's content, each StartElement is closed by an EndElement, and Commit comes
// last, when the target first appears.
TEST(XmlFileWriter, WritesWhatSaveWritesForTheSameTree) {
    TempDir dir;
    // The value mixes characters that need care on output. A raw "\r" would be read back as "\n",
    // and a raw tab or newline in an attribute as a space, so both writers have to escape them
    // alike.
    const std::string tricky = "a < b && c > d\r\n\t\"q\" 'x' \xC3\xA9\xE5\xB1\xB1 ]]> \xEE\x80\x81";
    xml::Document doc;
    doc.AppendChild(doc.CreateProcessingInstruction("xml", "version='1.0' encoding='UTF-8'"));
    doc.AppendChild(doc.CreateProcessingInstruction("xml-stylesheet", "type=\"text/xsl\" href=\"s.xsl\""));
    doc.AppendChild(doc.CreateComment(" made - by hand "));
    xml::Node root = doc.AppendChild(doc.CreateElement("Root"));
    root.SetAttribute("href", tricky);
    root.AppendChild(doc.CreateText("\n\t"));
    xml::Node value = root.AppendChild(doc.CreateElement("Value_00100010"));
    value.SetAttribute("vr", "UN");
    value.AppendChild(doc.CreateText(tricky));
    root.AppendChild(doc.CreateText("\n\t"));
    root.AppendChild(doc.CreateElement("Empty"));
    xml::Node emptyText = root.AppendChild(doc.CreateElement("EmptyText"));
    // EmptyText holds a text node of length zero while Empty has no child at all; the writer must
    // end up with Save's form for each.
    emptyText.AppendChild(doc.CreateText(""));
    xml::Node nested = root.AppendChild(doc.CreateElement("Seq"));
    nested.AppendChild(doc.CreateElement("Item")).AppendChild(doc.CreateText("\n"));
    root.AppendChild(doc.CreateText("\n"));
    doc.Save(dir / "tree.xml");

    xml::FileWriter out(dir / "stream.xml");
    out.Declaration();
    out.ProcessingInstruction("xml-stylesheet", "type=\"text/xsl\" href=\"s.xsl\"");
    out.Comment(" made - by hand ");
    out.StartElement("Root");
    out.Attribute("href", tricky);
    out.Text("\n\t");
    out.StartElement("Value_00100010");
    out.Attribute("vr", "UN");
    out.Text(tricky);
    out.EndElement();
    out.Text("\n\t");
    out.StartElement("Empty");
    out.EndElement();
    out.StartElement("EmptyText");
    out.Text("");
    out.EndElement();
    out.StartElement("Seq");
    out.StartElement("Item");
    out.Text("\n");
    out.EndElement();
    out.EndElement();
    out.Text("\n");
    out.EndElement();
    // Even with the root closed, nothing may exist under the target name before Commit.
    EXPECT_FALSE(std::filesystem::exists(dir / "stream.xml"));
    out.Commit();
    EXPECT_EQ(ReadFile(dir / "stream.xml"), ReadFile(dir / "tree.xml"));
    // Equal bytes would also result if both writers were wrong in the same way, so the file is
    // loaded as well.
    xml::Document back;
    EXPECT_TRUE(back.Load(dir / "stream.xml"));
}

TEST(XmlFileWriter, RefusesWhatDocumentRefusesAndKeepsTheTargetUntilCommitted) {
    TempDir dir;
    WriteFile(dir / "t.xml", "old");
    // Each row breaks one rule: a bad name, characters XML forbids, an attribute after text, text
    // outside the root, or a commit with an element still open. Explicit string lengths keep the
    // NUL from ending its value early.
    const std::function<void(xml::FileWriter&)> refused[] = {
        [](xml::FileWriter& w) { w.StartElement("1bad"); },
        [](xml::FileWriter& w) { w.StartElement("a"); w.Text(std::string("x\x01y", 3)); },
        [](xml::FileWriter& w) { w.StartElement("a"); w.Text("\xFF\xFE"); },
        [](xml::FileWriter& w) { w.StartElement("a"); w.Attribute("v", std::string("\0", 1)); },
        [](xml::FileWriter& w) { w.StartElement("a"); w.Text("t"); w.Attribute("late", "v"); },
        [](xml::FileWriter& w) { w.Comment("a -- b"); },
        [](xml::FileWriter& w) { w.ProcessingInstruction("p", "?>"); },
        [](xml::FileWriter& w) { w.Text("outside"); },
        [](xml::FileWriter& w) { w.StartElement("a"); w.Commit(); },
    };
    for (const auto& call : refused) {
        {
            // The writer lives in an inner block, so it is destroyed before the target is read;
            // "old" must survive both the refusal and the destructor.
            xml::FileWriter out(dir / "t.xml");
            EXPECT_THROW(call(out), xml::DomError);
        }
        EXPECT_EQ(ReadFile(dir / "t.xml"), "old");
    }
    // A missing folder is reported when the writer is constructed, before any content has been
    // produced.
    EXPECT_THROW(xml::FileWriter(dir / "missing" / "t.xml"), xml::DomError);
}

}  // namespace
