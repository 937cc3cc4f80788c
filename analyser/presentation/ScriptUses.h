// The DVT scripts a batch run wrote: for each DVT folder and peer, how many of the peer's
// associations the run wrote a script for there ("<address>_<port>.ds" for the first,
// "<address>_<port>_2.ds", "_3" and so on for the later ones).
//
// A run over a capture of many associations meets a new peer with nearly every one (the
// requestor's port), so the counts lie in the read's temporary files as the connections' entries
// do: a record of 64 bytes per folder and peer in paged blocks (capture::PagedVector), found by a
// lookup of its hash (capture::PagedKeyIndex); where the files cannot be had they are held in
// memory. A run's memory no longer grows with the peers it wrote scripts for (a set of the paths
// and a map of the names took about 370 bytes an association).
//
// **Key** of a count: the folder's text and the peer's text ("<address>_<port>") together, each
// whole (a peer whose text begins another's, or the same peer in another folder, is another
// count); the hash only finds candidates, the record's texts tell. A script name is one this run
// wrote exactly when its use number (1 for "<peer>.ds", n for "<peer>_<n>.ds", n from 2, written
// without leading zeros) is at most the peer's count in that folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analyser/capture/PagedTable.h"

namespace presentation {

class ScriptUses {
public:
    // Whether the counts may lie in temporary files (the batch's run).
    explicit ScriptUses(bool paging = false) : records_(paging), index_(paging) {}

    // Counts one more association of the peer's in the folder; returns its use number (1 first).
    uint32_t Add(const std::string& folder, const std::string& peer);
    // The associations of the peer's counted in the folder (0 when none).
    uint32_t Count(const std::string& folder, const std::string& peer);
    // Whether the script file name ("<peer>.ds" or "<peer>_<n>.ds") in the folder is one this run
    // wrote (see the Key above).
    bool Wrote(const std::string& folder, const std::string& scriptName);

private:
    static constexpr size_t kTextBytes = 52;  // a peer's text takes at most 45 ("<IPv6>_<port>")
    struct Record {
        char text[kTextBytes];
        uint8_t length;
        uint8_t spare[3];
        uint32_t folder;
        uint32_t uses;
    };
    static_assert(sizeof(Record) == 64);

    uint32_t FolderId(const std::string& folder);
    // The record of the folder and peer, or its place past the end when there is none.
    size_t Find(uint32_t folder, const std::string& peer, uint64_t hash);
    static uint64_t Hash(uint32_t folder, const std::string& peer);

    std::vector<std::string> folders_;  // a run's DVT folders: one for each input at most
    capture::PagedVector<Record> records_;
    capture::PagedKeyIndex index_;
    std::map<std::pair<uint32_t, std::string>, uint32_t> longer_;  // texts a record can not hold
};

}  // namespace presentation
