// The shipped dictionary file compiled into the program: the arrays a load of data/DCMDic.Txt
// builds, made at build time by that very load (dictcompiler/DcmDictCompiler.cpp), so that a
// start that names that file neither parses it nor allocates for it.
//
// KEY: the compiled content equals the content a load of the file builds, array by array, and it
// stands in for a load only of a file whose bytes are the bytes it was compiled from, all of them
// and no more. Any other file (edited, cut short, grown, not a regular file) is loaded as before.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/DcmDictContent.h"

class DcmDictCompiled {
public:
    // The compiled content when file holds exactly the compiled bytes, else null: the caller then
    // loads the file as any other (and a file that cannot be read fails there, as before).
    static std::shared_ptr<const DcmDictContent> For(const std::filesystem::path& file);
    // The compiled content (never changed, never freed).
    static const DcmDictContent& Content();
    // The bytes of the file it was compiled from.
    static std::string_view Source();

private:
    // Made by the build (DcmDictCompiledTables.cpp in the build tree).
    static const DcmDictTables& Tables();
};
