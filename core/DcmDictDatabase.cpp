/*
 * Fills a DcmDictContent from the two dictionary tables of an Access file. The loading function
 * reads both tables whole through MdbReader, then hands them to the row function, which finds the
 * columns of both before it adds the first entry. A failure therefore leaves the content as it
 * was, and the first one decides the result and errorText.
 */
#include "core/DcmDictDatabase.h"

#include <array>
#include <cstdint>
#include <string_view>


namespace {

// Column positions of a table by name; false with errorText when one is missing.
template <size_t N>
bool FindColumns(const MdbReader::Table& table, std::string_view tableName,
                 const std::array<std::string_view, N>& names, std::array<size_t, N>& index,
                 std::string& errorText) {
    // Stops at the first missing name, so on false only the positions before it are filled and
    // index must not be used.
    for (size_t i = 0; i < N; ++i) {
        int at = table.ColumnIndex(names[i]);
        if (at < 0) {
            errorText = "Column '" + std::string(names[i]) + "' not found in table '" +
                        std::string(tableName) + "'.";
            return false;
        }
        index[i] = static_cast<size_t>(at);
    }
    return true;
}

// The Wildcard column as a number (the reader gives every value as text).
uint8_t MaskOf(const std::string& text) {
    // Reading ends at the first character that is no digit, and text without digits gives 0: "12x"
    // gives 12.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative || (i < text.size() && text[i] == '+')) ++i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // An overflow wraps modulo 2^32, a multiple of 256, so the low byte kept at the end stays
        // right: "300" gives 300 & 0xFF = 44.
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    // "-1" becomes 0xFFFFFFFF here and 255 after the cut to a byte, which sets all eight wildcard
    // bits.
    if (negative) value = 0u - value;
    return static_cast<uint8_t>(value & 0xFFu);
}

}  // namespace

DcmDictDatabaseResult DcmDictAddDatabaseRows(const MdbReader::Table& uids, const MdbReader::Table& elements,
                                             DcmDictContent& content, std::string& errorText) {
    // Both lists follow the field order of the entry structs, because the rows below fill those by
    // position.
    static constexpr std::array<std::string_view, 4> kUidColumns{"UIDValue", "UIDName", "UIDType", "Part"};
    static constexpr std::array<std::string_view, 7> kElemColumns{"Group", "Element", "Name", "VR",
                                                                  "VM",    "Status",  "Wildcard"};
    std::array<size_t, 4> u{};
    std::array<size_t, 7> e{};
    if (!FindColumns(uids, "RegUID", kUidColumns, u, errorText)) return DcmDictDatabaseResult::UidQueryFailed;
    if (!FindColumns(elements, "RegDcmElem", kElemColumns, e, errorText)) {
        return DcmDictDatabaseResult::ElemQueryFailed;
    }
    // A row shorter than the column list reads as empty values. The content copies what its
    // entries view.
    auto at = [](const std::vector<std::string>& row, size_t i) -> std::string_view {
        return i < row.size() ? std::string_view(row[i]) : std::string_view();
    };
    content.Reserve(uids.rows.size(), elements.rows.size());
    for (const auto& row : uids.rows) {
        content.AddUid({at(row, u[0]), at(row, u[1]), at(row, u[2]), at(row, u[3])});
    }
    for (const auto& row : elements.rows) {
        // A row too short to reach the Wildcard column gets mask 0, which FirstWildcard passes
        // over.
        content.AddElement({at(row, e[0]), at(row, e[1]), at(row, e[2]), at(row, e[3]), at(row, e[4]),
                            at(row, e[5]), MaskOf(e[6] < row.size() ? row[e[6]] : std::string())});
    }
    return DcmDictDatabaseResult::Loaded;
}

DcmDictDatabaseResult DcmDictLoadDatabase(const std::filesystem::path& path, DcmDictContent& content,
                                          std::string& errorText) {
    MdbReader reader;
    if (!reader.Open(path)) {
        errorText = reader.LastError();
        return DcmDictDatabaseResult::ConnectFailed;
    }
    MdbReader::Table uids;
    if (!reader.ReadTable("RegUID", uids)) {
        errorText = reader.LastError();
        return DcmDictDatabaseResult::UidQueryFailed;
    }
    MdbReader::Table elements;
    if (!reader.ReadTable("RegDcmElem", elements)) {
        errorText = reader.LastError();
        return DcmDictDatabaseResult::ElemQueryFailed;
    }
    return DcmDictAddDatabaseRows(uids, elements, content, errorText);
}
