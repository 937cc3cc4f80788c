/*
 * Gives the viewer actions a private place for their files and works out who sent a captured
 * message. The folder function returns an empty path on failure, and the other two file functions
 * take that as nothing to do, so calls can be chained without a check between them. Files are
 * judged by owner, type and age on each clean-up, with no list kept in memory. The sender lookup
 * is separate and compares receiver address and port with those of the association PDUs.
 */
#include "analyser/app/ViewerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/PduListNode.h"

namespace fs = std::filesystem;

namespace sondrel {

fs::path ViewerTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
    const fs::path folder = base / ("sondrel-" + std::to_string(::getuid()));
    // EEXIST is no failure: the folder normally remains from an earlier run, and the checks below
    // decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Only a real folder of ours that nobody else may enter (never a link someone put there).
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails S_ISDIR.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
    return folder;
}

fs::path MakeViewerTempFile(const fs::path& folder) {
    if (folder.empty()) return {};
    std::string name = (folder / "KelXXXXXX.dcm").string();
    // The 4 is the length of ".dcm", which must follow the six X's; mkstemps overwrites them in
    // place, so name then holds the real path.
    const int fd = ::mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

int RemoveStaleViewerFiles(const fs::path& folder, std::time_t now) {
    int removed = 0;
    std::error_code ec;
    if (folder.empty()) return 0;
    // If the folder cannot be opened, ec takes the error and the loop has no rounds.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        struct stat st {};
        if (name.rfind("Kel", 0) != 0 || ::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid == ::getuid() && now - st.st_mtime > 24 * 60 * 60 && ::unlink(e.path().c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

std::string Trimmed(const char* title) {
    // A title that fills all 16 bytes has no terminating zero, hence the bounded length.
    std::string s(title, ::strnlen(title, 16));
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool SameReceiver(const DimseMessage& m, const PduListNode* pdu) {
    return pdu != nullptr && m.receiverIp == pdu->receiverIp && m.receiverPort == pdu->receiverPort;
}

}  // namespace

std::string SenderAeTitle(const DimseMessage& m) {
    const AssociatePduRecord* rq = m.rqPdu != nullptr ? m.rqPdu->AsAssociate() : nullptr;
    const AssociatePduRecord* ac = m.acPdu != nullptr ? m.acPdu->AsAssociate() : nullptr;
    // Test order matters: when both PDUs have the same receiver, the calling title wins.
    if (rq != nullptr && SameReceiver(m, m.rqPdu)) return Trimmed(rq->callingAeTitle);
    if (rq != nullptr && SameReceiver(m, m.acPdu)) return Trimmed(rq->calledAeTitle);
    if (rq == nullptr && ac != nullptr && SameReceiver(m, m.acPdu)) return Trimmed(ac->calledAeTitle);
    return {};
}

}  // namespace sondrel
