/*
 * Gives the whole process one reference-counted store for its INI settings. The first Open creates
 * it and fixes the file path and base folder, later ones only add a reference, and the last Close
 * tidies the file and deletes the store. Each read or write asks for the current path and goes to
 * the INI profile functions; values that are paths are expanded against the base folder on reading
 * and shortened on writing. Failures return 0 and raise a box when error display is on for the
 * calling thread. One mutex guards opening and closing, another the path and base folder.
 */
#include "core/CIniStore.h"

#include "core/DcmMessageBox.h"
#include "core/IniPathRules.h"
#include "core/IniProfile.h"
#include "core/SuiteLayout.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Guards the reference count and changes of g_store; GetInstance reads the pointer without it.
std::mutex g_openMutex;  // Open and Close
std::atomic<CIniStore*> g_store{nullptr};

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The INI path of a program that names none; prepares the per-user folder when it is used. The
// file lives beside the program only in a writable build tree: an installed program's settings
// are the user's own, first filled with the settings shipped in its data folder.
std::string ProgramIniPath(const std::string& programPath) {
    const suite::Layout layout = suite::LayoutOf(programPath);
    const bool beside = suite::SettingsBesideProgram(layout);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string path = IniDefaultPath(programPath, beside, xdg ? xdg : "", suite::HomeFolder());
    // An empty path or a file beside the program needs no folder and no first copy.
    if (beside || path.empty()) return path;

    std::error_code ec;
    const fs::path userFolder = fs::path(path).parent_path();
    // create_directories returns true only when it made the folder, so an existing folder keeps
    // its permissions and a new one is open to its owner alone.
    if (!fs::exists(userFolder, ec) && fs::create_directories(userFolder, ec))
        fs::permissions(userFolder, fs::perms::owner_all, ec);
    // The shipped settings are the starting point of the user's copy.
    const std::string shipped = ShippedIniPath(programPath);
    // Copied only while the user has no file, so the user's own changes are not overwritten. The
    // path is returned even when the copy fails.
    if (!fs::exists(path, ec) && !shipped.empty() && fs::is_regular_file(shipped, ec))
        fs::copy_file(shipped, path, ec);
    return path;
}

std::string Absolute(const std::string& path) {
    // Fixing the path now keeps it on the same file if the current folder changes later; on an
    // error the text is returned as it came.
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace

std::string ShippedIniPath(const std::string& programPath) {
    const std::string beside = IniDefaultPath(programPath, true, "", "");
    if (beside.empty()) return {};
    // Cuts the folder part off the front, leaving only the file name to look for among the data
    // files.
    const std::string name = beside.substr(IniFolderOfFile(beside).size());
    // When no data file is found, the answer is where it would lie in the data folder, so callers
    // must check that it exists.
    return suite::FindDataFile(suite::LayoutOf(programPath), name).value_or(suite::LayoutOf(programPath).DataFolder() + name);
}

void CIniStore::Open(int32_t baseFolderFlag, std::string path, CIniStoreOptions options) {
    std::lock_guard lock(g_openMutex);
    CIniStore* store = g_store.load();
    // Only the call that creates the store uses the arguments; later calls have their path, flag
    // and options ignored.
    if (!store) {
        store = new CIniStore(std::move(options));
        store->m_path = path.empty() ? ProgramIniPath(store->ProgramPath()) : Absolute(path);
        store->m_baseFolderFlag = baseFolderFlag;
        store->SetBaseDir(baseFolderFlag);
        // Published last, so a thread calling GetInstance cannot see a store without its path and
        // base folder.
        g_store.store(store);
    }
    ++store->m_refCount;
}

int32_t CIniStore::Close(int32_t force) {
    CIniStore* store = nullptr;
    {
        std::lock_guard lock(g_openMutex);
        store = g_store.load();
        if (!store) return 0;
        if (force) store->m_refCount = 0;
        // Returns the references left: after three Opens, Close gives 2, then 1, and the third
        // call deletes the store and gives 0. A forced close sets the count to 0 and so skips this
        // line.
        if (store->m_refCount > 1) return --store->m_refCount;
        g_store.store(nullptr);
    }
    // Runs after the lock is released, because Tidy may raise a box. Pointers from GetInstance are
    // invalid once the store is deleted.
    store->Tidy();
    delete store;
    return 0;
}

CIniStore* CIniStore::GetInstance() { return g_store.load(); }

std::string CIniStore::ProgramPath() const {
    // A path given in the options wins over the running executable's link.
    if (!m_options.programPath.empty()) return m_options.programPath;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

void CIniStore::SetBaseDir(int32_t flag) {
    std::string base;
    // Nonzero takes the program's data folder, zero the current folder as it is at this moment.
    // The base stays empty when the current folder cannot be read.
    if (flag) {
        base = suite::LayoutOf(ProgramPath()).DataFolder();
    } else {
        std::error_code ec;
        const fs::path current = fs::current_path(ec);
        if (!ec) base = IniWithTrailingSeparator(current.string());
    }
    // Locked only for the assignment, so no file system call runs while readers wait.
    std::lock_guard lock(m_mutex);
    m_baseDir = std::move(base);
}

std::string CIniStore::GetBaseDir() const {
    std::lock_guard lock(m_mutex);
    return m_baseDir;
}

void CIniStore::SetPath(std::string path) {
    path = Absolute(path);
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
}

std::string CIniStore::GetPath() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

namespace {
// Negative means that this thread has no setting of its own and follows m_showErrors.
thread_local int32_t t_showErrors = -1;
}  // namespace

int32_t CIniStore::SetThreadShowErrors(int32_t show) {
    // Handed back so that a caller can silence a stretch of reads with 0 and then restore what was
    // set before.
    const int32_t previous = t_showErrors;
    t_showErrors = show;
    return previous;
}

int32_t CIniStore::ShowsErrorsHere() const { return t_showErrors >= 0 ? t_showErrors : m_showErrors.load(); }

void CIniStore::Report(const char* what, const std::string& section,
                       const std::string& key) const {
    if (!ShowsErrorsHere()) return;
    DcmMessageBox("", what + section + "," + key, DcmMbOk | DcmMbIconWarning);
}

void CIniStore::ReportRead(const std::string& section, const std::string& key) const {
    if (!ShowsErrorsHere()) return;
    const std::string path = GetPath();
    std::error_code ec;
    if (!path.empty() && !fs::exists(path, ec)) {
        {
            std::lock_guard lock(m_mutex);
            // A missing file is reported once, not for every key read from it. Only the last path
            // is remembered, so going from A to B and back to A reports A again.
            if (m_missingReported == path) return;
            m_missingReported = path;
        }
        // Raised after the inner block has released m_mutex, so a handler that asks this store for
        // its path does not block.
        DcmMessageBox("", "The settings file " + path + " is missing.",
                      DcmMbOk | DcmMbIconWarning);
        return;
    }
    Report("Read data ERROR from INI file:", section, key);
}

int32_t CIniStore::ReadInt(std::string section, std::string key, int32_t* value) {
    if (!value) return 0;
    // One copy serves both reads, so a SetPath in between cannot make them look at different
    // files.
    const std::string path = GetPath();
    *value = IniReadInt(path, section, key, -1);
    if (*value != -1) return 1;
    // -1 may be the stored value: a second read with another default tells.
    if (IniReadInt(path, section, key, -2) == -2) {
        ReportRead(section, key);
        return 0;
    }
    return 1;
}

int32_t CIniStore::ReadString(std::string section, std::string key, std::string* value,
                              int32_t pathFlag) {
    if (!value) return 0;
    const bool asPath = pathFlag != 0 || m_options.alwaysPathRules;
    std::string text;
    // With this option a missing key is a success with empty text, and no box is raised.
    if (m_options.missingKeyReadsEmpty) {
        text = IniReadString(GetPath(), section, key, "");
    } else {
        // The default text marks a missing key, so the word ERROR, in upper or lower case, is not
        // available as a value. On this failure the caller's value is left untouched.
        text = IniReadString(GetPath(), section, key, "ERROR");
        if (EqualNoCase(text, "ERROR")) {
            ReportRead(section, key);
            return 0;
        }
    }
    *value = asPath ? IniExpandPath(text, GetBaseDir()) : std::move(text);
    return 1;
}

int32_t CIniStore::ReadBool(std::string section, std::string key, int32_t* value) {
    if (!value) return 0;
    std::string text;
    // Text other than "True", compared without case, reads as 0, including "1" and "yes". A
    // missing key that reads as empty text therefore gives 0 with success.
    if (!ReadString(std::move(section), std::move(key), &text, 0)) return 0;
    *value = EqualNoCase(text, "True") ? 1 : 0;
    return 1;
}

int32_t CIniStore::WriteInt(std::string section, std::string key, int32_t value) {
    // Written directly and not through WriteString, so the path rules do not touch the number.
    if (!IniWriteString(GetPath(), section, key, std::to_string(value))) {
        Report("Write data ERROR to INI file:", section, key);
        return 0;
    }
    return 1;
}

int32_t CIniStore::WriteString(std::string section, std::string key, std::string value,
                               int32_t pathFlag) {
    // The counterpart of the expansion in ReadString: both must use the same base folder for a
    // path to come back unchanged.
    if (pathFlag != 0 || m_options.alwaysPathRules) value = IniShortenPath(value, GetBaseDir());
    if (!IniWriteString(GetPath(), section, key, value)) {
        Report("Write data ERROR to INI file:", section, key);
        return 0;
    }
    return 1;
}

int32_t CIniStore::WriteBool(std::string section, std::string key, int32_t value) {
    // Writes the word that ReadBool compares with; a failure is reported by WriteString.
    return WriteString(std::move(section), std::move(key), value ? "True" : "False", 0);
}

void CIniStore::Tidy() const {
    std::string tempPath;
    // Only a failure to open the temporary file is shown; other results pass silently.
    if (IniTidy(GetPath(), tempPath) == IniTidyResult::TempFileFailed && ShowsErrorsHere())
        DcmMessageBox("", "Open file error:" + tempPath, DcmMbOk | DcmMbIconError);
}
