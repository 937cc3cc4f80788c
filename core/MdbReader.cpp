/*
 * Copies tables out of a Jet database as strings, calling libmdb through function pointers taken
 * from it at run time. Open leaves in handle_ a database whose catalogue has already been read;
 * TableNames and ReadTable walk that catalogue, and without an open file give an empty list or
 * false. Calls into libmdb go through Mdb(), whose error text Open checks before it uses a
 * pointer. The other methods rely on that check, since handle_ is set only after it has passed.
 * Open and ReadTable clear lastError_ at their start and fill it when they fail.
 */
#include "core/MdbReader.h"

#include <mdbtools.h>

#include <dlfcn.h>

#include <cstring>
#include <strings.h>
#include <type_traits>

namespace {

// libmdb (and glib, which it needs) is loaded when a database is first opened, not with the
// program: only a dictionary kept in an Access file needs it, and loaded at the start it cost every
// program's start its relocations and glib's own start-up. Loaded once, never unloaded.
struct MdbLibrary {
    // The types come from the declarations in mdbtools.h. decltype does not evaluate its operand,
    // so naming a function here needs no link to the library.
    decltype(&mdb_open) open = nullptr;
    decltype(&mdb_close) close = nullptr;
    decltype(&mdb_read_catalog) readCatalog = nullptr;
    decltype(&mdb_set_bind_size) setBindSize = nullptr;
    decltype(&mdb_is_system_table) isSystemTable = nullptr;
    decltype(&mdb_read_table) readTable = nullptr;
    decltype(&mdb_read_columns) readColumns = nullptr;
    decltype(&mdb_free_tabledef) freeTableDef = nullptr;
    decltype(&mdb_bind_column) bindColumn = nullptr;
    decltype(&mdb_rewind_table) rewindTable = nullptr;
    decltype(&mdb_fetch_row) fetchRow = nullptr;
    std::string error;  // why it cannot be used; empty when it can
};

// The static is filled by the first call and kept, a failed load included: later calls return the
// same error and do not try again.
const MdbLibrary& Mdb() {
    static const MdbLibrary library = [] {
        MdbLibrary lib;
        // RTLD_NOW resolves the library's undefined functions here, so one that cannot be found
        // fails the load and not some later call.
        void* handle = dlopen(MDB_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror may give null, from which a std::string must not be built; the library's
            // name then stands in.
            const char* why = dlerror();
            lib.error = std::string("The database library cannot be loaded: ") + (why != nullptr ? why : MDB_LIBRARY_NAME);
            return lib;
        }
        bool complete = true;
        const auto bind = [&](auto& function, const char* name) {
            // `function` is a reference to one of the pointers above, so its decltype is a
            // reference type; the cast needs the plain pointer type.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            complete = complete && function != nullptr;
        };
        bind(lib.open, "mdb_open");
        bind(lib.close, "mdb_close");
        bind(lib.readCatalog, "mdb_read_catalog");
        bind(lib.setBindSize, "mdb_set_bind_size");
        bind(lib.isSystemTable, "mdb_is_system_table");
        bind(lib.readTable, "mdb_read_table");
        bind(lib.readColumns, "mdb_read_columns");
        bind(lib.freeTableDef, "mdb_free_tabledef");
        bind(lib.bindColumn, "mdb_bind_column");
        bind(lib.rewindTable, "mdb_rewind_table");
        bind(lib.fetchRow, "mdb_fetch_row");
        if (!complete) lib.error = std::string("The database library ") + MDB_LIBRARY_NAME + " lacks a function it needs.";
        return lib;
    }();
    return library;
}

}  // namespace

struct MdbReader::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle() {
        // Also runs when Open gives up after the file was opened, as when the catalogue cannot be
        // read.
        if (mdb != nullptr) Mdb().close(mdb);
    }
};

namespace {

// Folds only the ASCII letters: 'A' (65) becomes 'a' (97), while bytes outside A to Z must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct TableDefDeleter {
    void operator()(MdbTableDef* table) const { Mdb().freeTableDef(table); }
};

}  // namespace

// When two columns differ only in case, the first one wins.
int MdbReader::Table::ColumnIndex(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (EqualsNoCase(columns[i], name)) return static_cast<int>(i);
    }
    return -1;
}

// Defined here and not in the header because deleting the unique_ptr's Handle needs the complete
// type.
MdbReader::MdbReader() = default;
MdbReader::~MdbReader() = default;

bool MdbReader::Open(const std::filesystem::path& path) {
    // Closed before anything is checked, so a failed Open leaves no database open, not the earlier
    // one.
    Close();
    lastError_.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        lastError_ = "Could not find file '" + path.string() + "'.";
        return false;
    }
    if (!Mdb().error.empty()) {
        lastError_ = Mdb().error;
        return false;
    }
    auto handle = std::make_unique<Handle>();
    handle->mdb = Mdb().open(path.c_str(), MDB_NOFLAGS);
    if (handle->mdb == nullptr) {
        lastError_ = "Unrecognized database format '" + path.string() + "'.";
        return false;
    }
    if (Mdb().readCatalog(handle->mdb, MDB_TABLE) == nullptr) {
        lastError_ = "Cannot read the table list of '" + path.string() + "'.";
        return false;
    }
    Mdb().setBindSize(handle->mdb, kMaxValueBytes);
    // Handed over only now: on the returns above, the local handle closes the file itself.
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
        if (!includeSystem && Mdb().isSystemTable(entry)) continue;
        // The name sits in a fixed-size array; strnlen keeps the read inside it even when no
        // terminator is found.
        names.emplace_back(entry->object_name, strnlen(entry->object_name, sizeof entry->object_name));
    }
    return names;
}

// On failure `out` is left empty: the early returns come before any column is added, and the row
// limit clears it again.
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
    // Owned from here on, so each return below frees the definition.
    std::unique_ptr<MdbTableDef, TableDefDeleter> table(Mdb().readTable(found));
    if (!table || Mdb().readColumns(table.get()) == nullptr) {
        lastError_ = "Cannot read the table '" + std::string(name) + "'.";
        return false;
    }
    const unsigned int columnCount = table->num_cols;
    // One buffer per column, one byte beyond the bind size so every value stays terminated.
    std::vector<std::vector<char>> buffers(columnCount, std::vector<char>(kMaxValueBytes + 1, '\0'));
    // The library keeps the addresses of these items and of the buffers while rows are fetched, so
    // neither vector may be resized after the binding.
    std::vector<int> lengths(columnCount, 0);
    for (unsigned int c = 0; c < columnCount; ++c) {
        auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
        out.columns.emplace_back(column->name, strnlen(column->name, sizeof column->name));
        // libmdb numbers columns from 1: buffers[0] is bound to column 1.
        Mdb().bindColumn(table.get(), static_cast<int>(c + 1), buffers[c].data(), &lengths[c]);
    }
    Mdb().rewindTable(table.get());
    while (Mdb().fetchRow(table.get())) {
        // Tested after a fetch, so a table of exactly kMaxRows rows is accepted and the next row
        // fetched refuses it.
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
            // A column that the next fetch leaves unwritten then reads as empty and does not
            // repeat this row's value.
            buffers[c][0] = '\0';
        }
        out.rows.push_back(std::move(row));
    }
    return true;
}
