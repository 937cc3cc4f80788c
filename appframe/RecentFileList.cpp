/*
 * Keeps recent paths in memory, newest first; changes reach the profile only through Save.
 */
#include "appframe/RecentFileList.h"

#include <QFileInfo>

#include "appframe/ProfileStore.h"

namespace appframe {

namespace {
const QString kSection = QStringLiteral("Recent File List");
const QString kPrefix = QStringLiteral("File");

// Makes a relative path absolute against the current directory. Links are not resolved, so two
// spellings of one file stay two entries.
QString Canonical(const QString& path) {
    const QFileInfo info(path);
    return info.isRelative() ? info.absoluteFilePath() : QFileInfo(path).filePath();
}
}  // namespace

RecentFileList::RecentFileList(ProfileStore& store, int size) : store_(store), size_(size) {}

void RecentFileList::Load() {
    entries_ = store_.ReadHistory(kSection, kPrefix, size_);
    entries_.removeDuplicates();
}

void RecentFileList::Save() {
    store_.WriteHistory(kSection, kPrefix, entries_, size_);
    store_.Sync();
}

void RecentFileList::Add(const QString& path) {
    if (path.isEmpty() || size_ <= 0) return;
    const QString p = Canonical(path);
    // With size 3, adding c to a, b, c gives c, a, b; adding d then drops b.
    entries_.removeAll(p);
    entries_.prepend(p);
    while (entries_.size() > size_) entries_.removeLast();
}

void RecentFileList::Remove(const QString& path) { entries_.removeAll(Canonical(path)); }

}  // namespace appframe
