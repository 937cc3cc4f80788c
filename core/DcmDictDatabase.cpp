#include "core/DcmDictDatabase.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "core/MdbReader.h"

namespace {

// Column positions of a table by name; false with errorText when one is missing.
template <size_t N>
bool FindColumns(const MdbReader::Table& table, std::string_view tableName,
                 const std::array<std::string_view, N>& names, std::array<size_t, N>& index,
                 std::string& errorText) {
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
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative || (i < text.size() && text[i] == '+')) ++i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<uint8_t>(value & 0xFFu);
}

}  // namespace

DcmDictDatabaseResult DcmDictLoadDatabase(const std::filesystem::path& path, DcmDictContent& content,
                                          std::string& errorText) {
    MdbReader reader;
    if (!reader.Open(path)) {
        errorText = reader.LastError();
        return DcmDictDatabaseResult::ConnectFailed;
    }

    MdbReader::Table uids;
    static constexpr std::array<std::string_view, 4> kUidColumns{"UIDValue", "UIDName", "UIDType", "Part"};
    std::array<size_t, 4> u{};
    if (!reader.ReadTable("RegUID", uids)) {
        errorText = reader.LastError();
        return DcmDictDatabaseResult::UidQueryFailed;
    }
    if (!FindColumns(uids, "RegUID", kUidColumns, u, errorText)) {
        return DcmDictDatabaseResult::UidQueryFailed;
    }

    MdbReader::Table elements;
    static constexpr std::array<std::string_view, 7> kElemColumns{"Group", "Element", "Name", "VR",
                                                                  "VM",    "Status",  "Wildcard"};
    std::array<size_t, 7> e{};
    if (!reader.ReadTable("RegDcmElem", elements)) {
        errorText = reader.LastError();
        return DcmDictDatabaseResult::ElemQueryFailed;
    }
    if (!FindColumns(elements, "RegDcmElem", kElemColumns, e, errorText)) {
        return DcmDictDatabaseResult::ElemQueryFailed;
    }

    content.Reserve(uids.rows.size(), elements.rows.size());
    for (const auto& row : uids.rows) {
        content.AddUid({row[u[0]], row[u[1]], row[u[2]], row[u[3]]});
    }
    for (const auto& row : elements.rows) {
        DcmDictElemEntry entry{row[e[0]], row[e[1]], row[e[2]], row[e[3]], row[e[4]], row[e[5]],
                               MaskOf(row[e[6]])};
        content.AddElement(std::move(entry));
    }
    return DcmDictDatabaseResult::Loaded;
}
