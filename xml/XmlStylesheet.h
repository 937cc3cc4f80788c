// An XSL stylesheet and its transforms, run in-process.
//
//   xml::Document xsl;
//   if (!xsl.Load(path)) return Fail("invalid xsl file.");
//   xml::Stylesheet sheet(xsl);                       // DomError when it is no stylesheet
//   std::string html = sheet.TransformToText(report);  // bytes as xsl:output asks
//
// A transform may read files (document()) but never writes files, creates folders or uses
// the network; stylesheets it imports are loaded without network, external entities or DTDs.
#pragma once

#include <string>

#include "xml/XmlDocument.h"

typedef struct _xsltStylesheet xsltStylesheet;

namespace xml {

class Stylesheet {
public:
    // Compiles a copy of the document; the document stays the caller's.
    explicit Stylesheet(const Document& stylesheet);
    ~Stylesheet();
    Stylesheet(Stylesheet&& other) noexcept;
    Stylesheet& operator=(Stylesheet&& other) noexcept;
    Stylesheet(const Stylesheet&) = delete;
    Stylesheet& operator=(const Stylesheet&) = delete;

    // The output serialised as the stylesheet's xsl:output says (method, encoding, indent).
    std::string TransformToText(const Document& source) const;
    std::string TransformToText(Node source) const;
    Document TransformToDocument(const Document& source) const;

private:
    xsltStylesheet* sheet_ = nullptr;
};

}  // namespace xml
