// The recent-file list: at most N paths, newest first, kept in the profile's
// "Recent File List" group as "File1", "File2", ...
#pragma once

#include <QString>
#include <QStringList>

namespace appframe {

class ProfileStore;

class RecentFileList {
public:
    RecentFileList(ProfileStore& store, int size);

    void Load();
    void Save();
    // Puts path first (an equal entry moves up); the list keeps its size.
    void Add(const QString& path);
    void Remove(const QString& path);
    const QStringList& Entries() const { return entries_; }
    int Size() const { return size_; }

private:
    ProfileStore& store_;
    int size_;
    QStringList entries_;
};

}  // namespace appframe
