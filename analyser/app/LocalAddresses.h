// This computer's IPv4 addresses for the peers to connect to: those of the interfaces that are up
// and not loopback, in host byte order and the system's order; 127.0.0.1 alone when there is none.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

std::vector<uint32_t> LocalIpv4Addresses();

}  // namespace sondrel
