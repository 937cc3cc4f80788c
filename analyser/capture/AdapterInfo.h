// The description lines of the network adapter behind a capture device: link state, address,
// MTU and traffic counters, then the parameters of the adapter's driver. Read from getifaddrs and
// /sys/class/net/<interface>/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// The lines of the Ethernet interface (type 1, 6-byte address) that holds the IPv4 address
// (host order); the last such interface wins. None: the single line "Unable to find the adapter".
// With a device name, its driver's module parameters follow "-----Adapter Setting Followed-----".
// sysClassNet is where the interface folders are read (tests point it elsewhere).
std::vector<std::string> AdapterLines(uint32_t address, const std::string& device,
                                      const std::string& sysClassNet = "/sys/class/net");

// The lines of one interface folder (no address match), as AdapterLines gives them.
std::vector<std::string> InterfaceLines(const std::string& interfaceFolder, bool withParameters);

}  // namespace capture
