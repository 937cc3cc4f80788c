// Checks on texts before they enter a tree, so that a saved document always parses again:
// XML 1.0 allows only certain characters, a comment may not hold "--" or end in "-", and a
// processing instruction's data may not hold "?>". Each check throws DomError.
#pragma once

#include <string_view>

namespace xml::detail {

void RequireXmlText(std::string_view text);
void RequireCommentText(std::string_view text);
void RequireInstructionData(std::string_view data);
void RequireName(std::string_view name);

}  // namespace xml::detail
