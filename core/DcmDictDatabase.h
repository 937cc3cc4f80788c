// The database form of the data dictionary: tables RegUID (UIDValue, UIDName, UIDType, Part)
// and RegDcmElem (Group, Element, Name, VR, VM, Status, Wildcard) of an Access file.
#pragma once

#include <filesystem>
#include <string>

#include "core/DcmDictContent.h"
#include "core/MdbReader.h"

enum class DcmDictDatabaseResult {
    Loaded,
    ConnectFailed,    // the file cannot be opened as a database
    UidQueryFailed,   // table RegUID missing or unreadable
    ElemQueryFailed,  // table RegDcmElem missing or unreadable
};

// Reads both tables into content (expected empty); on failure errorText holds the reader's
// description of the problem.
DcmDictDatabaseResult DcmDictLoadDatabase(const std::filesystem::path& path, DcmDictContent& content,
                                          std::string& errorText);

// Turns the rows of both tables into entries (columns found by name, case ignored); the result
// names the table whose columns are incomplete, with errorText saying which column is missing.
DcmDictDatabaseResult DcmDictAddDatabaseRows(const MdbReader::Table& uids, const MdbReader::Table& elements,
                                             DcmDictContent& content, std::string& errorText);
