// An IPv4 address field: four dotted decimal parts. Reading gives the address in host byte
// order, or nothing when the text is no address.
#pragma once

#include <QLineEdit>

#include <cstdint>
#include <optional>
#include <string>

namespace sondrel {

class Ipv4Edit : public QLineEdit {
    Q_OBJECT
public:
    explicit Ipv4Edit(QWidget* parent = nullptr);

    void SetAddress(uint32_t hostOrder);
    std::optional<uint32_t> Address() const;
};

// "a.b.c.d" of an address in host byte order.
std::string DottedText(uint32_t hostOrder);
// The address of "a.b.c.d" (each part 0..255), in host byte order.
std::optional<uint32_t> ParseDotted(const std::string& text);

}  // namespace sondrel
