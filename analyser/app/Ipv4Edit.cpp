/*
 * Converts IPv4 addresses between host-order integers and dotted text, and wraps that in a line
 * edit. The validator only restrains typing; ParseDotted decides whether the text is an address.
 */
#include "analyser/app/Ipv4Edit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <arpa/inet.h>

namespace sondrel {

std::string DottedText(uint32_t hostOrder) {
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
           std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

std::optional<uint32_t> ParseDotted(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

Ipv4Edit::Ipv4Edit(QWidget* parent) : QLineEdit(parent) {
    // Unfinished input such as "10." must pass while typing, so "999" and an empty field pass too
    // and are turned down only by Address().
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}(\\.[0-9]{0,3}){0,3}")), this));
    setMaxLength(15);
}

void Ipv4Edit::SetAddress(uint32_t hostOrder) { setText(QString::fromStdString(DottedText(hostOrder))); }

std::optional<uint32_t> Ipv4Edit::Address() const { return ParseDotted(text().trimmed().toStdString()); }

}  // namespace sondrel
