#include "core/MdbReader.h"

#include <mdbtools.h>

#include <cstring>
#include <strings.h>

struct MdbReader::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle() {
        if (mdb != nullptr) mdb_close(mdb);
    }
};

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct TableDefDeleter {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};

}  // namespace

int MdbReader::Table::ColumnIndex(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (EqualsNoCase(columns[i], name)) return static_cast<int>(i);
    }
    return -1;
}

MdbReader::MdbReader() = default;
MdbReader::~MdbReader() = default;

bool MdbReader::Open(const std::filesystem::path& path) {
    Close();
    lastError_.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        lastError_ = "Could not find file '" + path.string() + "'.";
        return false;
    }
    auto handle = std::make_unique<Handle>();
    handle->mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (handle->mdb == nullptr) {
        lastError_ = "Unrecognized database format '" + path.string() + "'.";
        return false;
    }
    if (mdb_read_catalog(handle->mdb, MDB_TABLE) == nullptr) {
        lastError_ = "Cannot read the table list of '" + path.string() + "'.";
        return false;
    }
    mdb_set_bind_size(handle->mdb, kMaxValueBytes);
    handle_ = std::move(handle);
    return true;
}

void MdbReader::Close() { handle_.reset(); }

bool MdbReader::IsOpen() const { return handle_ != nullptr; }

std::vector<std::string> MdbReader::TableNames(bool includeSystem) const {
    std::vector<std::string> names;
    if (!handle_) return names;
    MdbHandle* mdb = handle_->mdb;
    for (unsigned int i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry == nullptr || entry->object_type != MDB_TABLE) continue;
        if (!includeSystem && mdb_is_system_table(entry)) continue;
        names.emplace_back(entry->object_name, strnlen(entry->object_name, sizeof entry->object_name));
    }
    return names;
}

bool MdbReader::ReadTable(std::string_view name, Table& out) {
    out = Table{};
    lastError_.clear();
    if (!handle_) {
        lastError_ = "No database is open.";
        return false;
    }
    MdbHandle* mdb = handle_->mdb;
    MdbCatalogEntry* found = nullptr;
    for (unsigned int i = 0; i < mdb->num_catalog && found == nullptr; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry != nullptr && entry->object_type == MDB_TABLE &&
            EqualsNoCase(std::string_view(entry->object_name, strnlen(entry->object_name, sizeof entry->object_name)), name)) {
            found = entry;
        }
    }
    if (found == nullptr) {
        lastError_ = "The Microsoft Jet database engine cannot find the input table or query '" +
                     std::string(name) + "'.";
        return false;
    }
    std::unique_ptr<MdbTableDef, TableDefDeleter> table(mdb_read_table(found));
    if (!table || mdb_read_columns(table.get()) == nullptr) {
        lastError_ = "Cannot read the table '" + std::string(name) + "'.";
        return false;
    }
    const unsigned int columnCount = table->num_cols;
    // One buffer per column, one byte beyond the bind size so every value stays terminated.
    std::vector<std::vector<char>> buffers(columnCount, std::vector<char>(kMaxValueBytes + 1, '\0'));
    std::vector<int> lengths(columnCount, 0);
    for (unsigned int c = 0; c < columnCount; ++c) {
        auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
        out.columns.emplace_back(column->name, strnlen(column->name, sizeof column->name));
        mdb_bind_column(table.get(), static_cast<int>(c + 1), buffers[c].data(), &lengths[c]);
    }
    mdb_rewind_table(table.get());
    while (mdb_fetch_row(table.get())) {
        if (out.rows.size() >= kMaxRows) {
            lastError_ = "The table '" + std::string(name) + "' has too many rows.";
            out = Table{};
            return false;
        }
        std::vector<std::string> row;
        row.reserve(columnCount);
        for (unsigned int c = 0; c < columnCount; ++c) {
            buffers[c][kMaxValueBytes] = '\0';
            row.emplace_back(buffers[c].data(), strnlen(buffers[c].data(), kMaxValueBytes));
            buffers[c][0] = '\0';
        }
        out.rows.push_back(std::move(row));
    }
    return true;
}
