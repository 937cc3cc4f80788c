/*
 * Walks the system's interface list once, collects the usable IPv4 addresses without duplicates
 * and falls back to loopback.
 */
#include "analyser/app/LocalAddresses.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace sondrel {

std::vector<uint32_t> LocalIpv4Addresses() {
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before its family
            // is read.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
            if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
            const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
        }
        // The addresses were copied out as integers, so nothing refers to the list any more.
        freeifaddrs(list);
    }
    // Also reached when getifaddrs fails, so callers always get at least one entry.
    if (addresses.empty()) addresses.push_back(INADDR_LOOPBACK);
    return addresses;
}

}  // namespace sondrel
