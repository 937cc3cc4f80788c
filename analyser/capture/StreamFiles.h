// Stream files: the bytes of a connection as one file per burst, named
// "<number>_<address>_<port>" after the peer that received the burst (a.b.c.d, or IPv6 text). The number orders the
// files: milliseconds of the burst's capture time, made unique over both sides. Export Data
// writes them; Import Data (and anyone holding such a folder) reads them back into a connection
// whose two byte streams the PDU extraction can take.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/TcpConnection.h"

struct StreamFileName {
    uint64_t number = 0;
    Ipv4Address address{};  // wire order: first octet first
    uint16_t port = 0;
};

// Parses a file name (no folder): decimal number, "_", four decimal octets joined by "." or an
// IPv6 address in text form, "_", decimal port, and nothing more. Nothing for any other name (octets above 255, a port above
// 65535, a number beyond 63 bits, a missing part, trailing text).
std::optional<StreamFileName> ParseStreamFileName(std::string_view name);

// "%010llu_%s_%u": at least ten digits, the address's text, the port.
std::string FormatStreamFileName(uint64_t number, const Ipv4Address& address, uint16_t port);

// A stream file found in a folder, with the side it belongs to.
struct StreamFile {
    std::string path;
    StreamFileName name;
    uint32_t order = 0;  // place among the assigned files in number order, from 1
};

// The files of a folder as Import Data takes them, sorted by their number, then by name: the
// first file's address and port are the connection's acceptor (it received the requestor's first
// burst), and the files of that endpoint form the requestor's stream; the first file of another
// endpoint gives the requestor, and its files form the acceptor's stream; files of any third
// endpoint are left out. Both address and port tell the peers apart, since two peers on one
// host share the address.
struct StreamFolder {
    Ipv4Address acceptorIp{};
    uint16_t acceptorPort = 0;
    Ipv4Address requestorIp{};
    uint16_t requestorPort = 0;
    std::vector<StreamFile> sentByRequestor;  // received by the acceptor
    std::vector<StreamFile> sentByAcceptor;
};

// Lists the folder; false when it cannot be listed or no file name matches.
bool ScanStreamFolder(const std::string& folder, StreamFolder& out);

enum class StreamImportStatus { Ok, NoFiles, ReadFailed };

// Reads the folder into a new connection: one segment per file, holding the whole file, with
// the number as its capture time (milliseconds), consecutive sequence numbers per side and the
// file's place in number order as its frame key. On ReadFailed, failedPath names the file that
// could not be read (or is too large for one segment) and nothing is returned.
StreamImportStatus ImportStreamFolder(const std::string& folder, std::unique_ptr<TcpConnection>& connection,
                                      std::string& failedPath);

// Writes each burst of both sides into the folder: a burst holds the payload from its first
// segment up to the next burst's first segment (the end of the chain for the last), each byte
// once in sequence order. The requestor's bursts are named with the acceptor's address and port,
// the acceptor's with the requestor's. Numbers are the first segment's capture time in
// milliseconds, taken in wire order over both sides and raised to one above the previous
// number when not larger, so no two files share a name. 0, or the file's status (1116 a full
// disk, 1117 a file that cannot be created or written) with failedPath naming it; files written
// before the failure stay.
int ExportStreamFiles(const TcpConnection& connection, const TcpBurstArray& requestorBursts,
                      const TcpBurstArray& acceptorBursts, const std::string& folder, std::string& failedPath);
