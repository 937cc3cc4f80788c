// Names of TCP ports as a services file lists them ("dicom  104/tcp"), for the connection list of
// the parse wizard.
#pragma once

#include <cstdint>
#include <string>

namespace sondrel {

// The name of the port in the services file: empty for an empty path; "Unknown" when the file
// cannot be read or no line names the port. A line names it when, upper-cased, it holds a blank
// or a tab followed by the port in decimal and "/TCP"; the name is the text before that, trimmed.
// The first such line wins.
std::string LookupPortName(const std::string& servicesPath, uint16_t port);

// A port cell: "%d (%s)" of the port and its name.
std::string FormatPortCell(uint16_t port, const std::string& name);

}  // namespace sondrel
