// Reads whole tables of an Access (Jet 3/4) database file as text, through libmdb.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MdbReader {
public:
    // Every value of a table, as text; a null value reads as an empty text.
    struct Table {
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;

        // Index of a column by name (case ignored, as the database compares names), or -1.
        int ColumnIndex(std::string_view name) const;
    };

    // Limits of what a read accepts: longer values are cut, a longer table is refused.
    static constexpr size_t kMaxValueBytes = 16384;
    static constexpr size_t kMaxRows = 1000000;

    MdbReader();
    ~MdbReader();
    MdbReader(const MdbReader&) = delete;
    MdbReader& operator=(const MdbReader&) = delete;

    // Opens the file read-only (closing any file open before); false with LastError() set.
    [[nodiscard]] bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;

    // Names of the tables, in catalogue order; system tables only when asked for.
    std::vector<std::string> TableNames(bool includeSystem = false) const;

    // Reads every row of the named table (name compared without case); false with LastError()
    // when no file is open, the table does not exist or it cannot be read.
    [[nodiscard]] bool ReadTable(std::string_view name, Table& out);

    const std::string& LastError() const { return lastError_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string lastError_;
};
