/*
 * Turns entity records into comma-separated text and back, and moves that text to and from disk.
 * Saving formats the whole list in memory, writes it to a temporary file and renames that over the
 * target; loading reads a bounded number of bytes and hands them to the parser. The formatter, the
 * parser's table of number pointers and the header text must agree on the order of the 19 fields,
 * because fields are matched by position alone. The small helpers change their output only for
 * what they could read, so record defaults survive bad fields.
 */
#include "pacswatch/app/AEListFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest field and header line accepted, in bytes without the line end. A longer field ends the
// reading at its line; a longer header gives an empty list.
constexpr size_t kFieldLimit = 99;
constexpr size_t kHeaderLimit = 299;

// Reads an optional sign and the digits after it, and ignores what follows: "30 sec" gives 30.
// Without a digit right there, as in "" or " 30", value is left alone.
void ParseDecimal(const std::string& text, int32_t& value) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t number = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Digits past 2^40 are still consumed but no longer added, so the 64-bit number cannot
        // overflow; the clamp below then gives the 32-bit limit. "99999999999999" becomes
        // 2147483647.
        if (number < (int64_t{1} << 40)) number = number * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0) return;
    if (negative) number = -number;
    number = std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    value = static_cast<int32_t>(number);
}

// Up to `limit` hexadecimal digits; false when there are none.
bool ParseHex(const std::string& text, size_t& at, size_t limit, uint32_t& value) {
    value = 0;
    size_t digits = 0;
    while (at < text.size() && digits < limit && std::isxdigit(static_cast<unsigned char>(text[at]))) {
        const char c = text[at];
        // Setting bit 0x20 turns an upper-case letter into lower case, so "F" and "f" both give
        // 15.
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++at;
        ++digits;
    }
    return digits > 0;
}

// Reads groups of 8, 4, 4, 4 and 12 hexadecimal digits separated by dashes. It stops at the first
// mismatch: bytes stored before it stay and the later ones keep their earlier values.
void ParseGuid(const std::string& text, ProbeGuid& guid) {
    size_t at = 0;
    uint32_t value = 0;
    auto dash = [&] {
        if (at < text.size() && text[at] == '-') {
            ++at;
            return true;
        }
        return false;
    };
    auto put = [&](size_t offset, size_t bytes) {
        // The highest byte goes first: 0x1234 put at offset 4 stores 0x12 in byte 4 and 0x34 in
        // byte 5.
        for (size_t i = 0; i < bytes; ++i) guid[offset + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    };
    if (!ParseHex(text, at, 8, value)) return;
    put(0, 4);
    if (!dash() || !ParseHex(text, at, 4, value)) return;
    put(4, 2);
    if (!dash() || !ParseHex(text, at, 4, value)) return;
    put(6, 2);
    if (!dash()) return;
    for (size_t i = 0; i < 8; ++i) {
        // The last eight bytes are written as two, a dash, then six.
        if (i == 2 && !dash()) return;
        if (!ParseHex(text, at, 2, value)) return;
        put(8 + i, 1);
    }
}

}  // namespace

std::string FormatAEList(const std::vector<CAERecord>& records) {
    std::string out = kAEListHeader;
    out += "\r\n";
    bool first = true;
    for (const CAERecord& r : records) {
        // The separator goes before each record but the first, so the text ends without a line end
        // after the last entity. An empty list is the header and its CR LF.
        if (!first) out += "\r\n";
        first = false;
        std::ostringstream line;
        line << FormatGuid(r.guid) << ',' << AddressText(r) << ',' << r.port << ',' << r.aeTitle << ','
             << r.callingAETitle;
        for (const ProbeProfile* p : {&r.ping, &r.echo}) {
            line << ',' << p->probeInterval << ',' << p->retryTimes << ',' << p->retryInterval << ',' << p->timeout << ','
                 << p->perfectResponse << ',' << p->worstResponse;
        }
        line << ',' << r.started << ',' << r.saveLog;
        out += line.str();
    }
    return out;
}

std::vector<CAERecord> ParseAEList(const std::string& bytes, std::vector<std::string>* problems) {
    std::vector<CAERecord> records;
    size_t at = 0;
    // The header: up to the line end within the limit, else nothing is read.
    const size_t headerEnd = bytes.find('\n');
    if (headerEnd == std::string::npos) return records;
    size_t headerLength = headerEnd;
    if (headerLength > 0 && bytes[headerLength - 1] == '\r') --headerLength;
    // Only the header's length is checked; its column names are not compared.
    if (headerLength > kHeaderLimit) return records;
    at = headerEnd + 1;
    size_t lineNumber = 1;
    size_t counted = 0;

    for (;;) {
        while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
        if (at >= bytes.size()) break;
        // Line numbers count the line ends passed so far (the header is line 1).
        lineNumber += static_cast<size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(counted),
                                                      bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        counted = at;
        CAERecord record;
        std::string fields[19];
        bool complete = true;
        for (int i = 0; i < 18; ++i) {
            const size_t comma = bytes.find(',', at);
            // With no line end left this is npos, the largest size_t, so the last line of a file
            // without a final line end still passes the comparison with the comma.
            const size_t lineEnd = bytes.find_first_of("\r\n", at);
            // A line short of fields ends the reading there.
            if (comma == std::string::npos || comma - at > kFieldLimit || lineEnd < comma) {
                complete = false;
                break;
            }
            fields[i] = bytes.substr(at, comma - at);
            at = comma + 1;
        }
        if (!complete) break;
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        // Further commas stay in this last field, where the number parser stops at them: "1,5" is
        // read as 1.
        size_t fieldEnd = end;
        if (fieldEnd > at && bytes[fieldEnd - 1] == '\r') --fieldEnd;
        if (fieldEnd - at > kFieldLimit) break;
        fields[18] = bytes.substr(at, fieldEnd - at);
        // Left on the line feed, so that the skipping at the top of the loop passes it and the
        // line count includes it.
        at = end;

        ParseGuid(fields[0], record.guid);
        if (const std::optional<uint32_t> ip = ParseIp(fields[1])) {
            record.ip = *ip;
        } else {
            record.invalidAddress = fields[1];
            if (problems != nullptr) {
                problems->push_back("line " + std::to_string(lineNumber) + ": " + AddressProblem(fields[1]) + "; the entity is not probed");
            }
        }
        ParseDecimal(fields[2], record.port);
        record.aeTitle = fields[3];
        record.callingAETitle = fields[4];
        // Same order as fields 5 to 18: six ping values, six echo values, then the two flags.
        int32_t* numbers[] = {&record.ping.probeInterval, &record.ping.retryTimes, &record.ping.retryInterval,
                              &record.ping.timeout, &record.ping.perfectResponse, &record.ping.worstResponse,
                              &record.echo.probeInterval, &record.echo.retryTimes, &record.echo.retryInterval,
                              &record.echo.timeout, &record.echo.perfectResponse, &record.echo.worstResponse,
                              &record.started, &record.saveLog};
        for (int i = 0; i < 14; ++i) ParseDecimal(fields[5 + i], *numbers[i]);
        records.push_back(std::move(record));
    }
    return records;
}

bool SaveAEList(const std::filesystem::path& path, const std::vector<CAERecord>& records) {
    const std::string bytes = FormatAEList(records);
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X characters in temp itself, so the rename and the removal below use
    // the real name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    size_t written = 0;
    bool ok = true;
    while (written < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from what was taken. An
        // interrupted call is repeated; a result of 0 counts as failure.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file for its owner only, so the mode is widened here. In these three
    // lines the call stands before "&& ok", so the descriptor is closed even after an earlier
    // failure.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Renamed only once the data was synced and the file closed without error, so the target never
    // gets a partly written list.
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

bool LoadAEList(const std::filesystem::path& path, std::vector<CAERecord>& records, std::vector<std::string>* problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Far more than any list of entities needs; a larger file is read up to here.
    constexpr size_t kFileLimit = 16u << 20;
    std::string bytes(kFileLimit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the stream's fail state, so gcount tells how much
    // arrived.
    bytes.resize(static_cast<size_t>(in.gcount()));
    std::vector<CAERecord> read = ParseAEList(bytes, problems);
    // Appended to what the caller already has. The result is true even when no entity could be
    // parsed.
    for (CAERecord& r : read) records.push_back(std::move(r));
    return true;
}
