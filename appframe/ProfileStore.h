// The per-user profile: QSettings with the program's organisation and application names, one
// group per profile section. A history list is a group of "<prefix>1", "<prefix>2", ... entries.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace appframe {

class ProfileStore {
public:
    ProfileStore(const QString& organisation, const QString& application, const QString& profileGroup);

    QString GetString(const QString& section, const QString& key, const QString& fallback = {}) const;
    int32_t GetInt(const QString& section, const QString& key, int32_t fallback) const;
    bool HasKey(const QString& section, const QString& key) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInt(const QString& section, const QString& key, int32_t value);

    // Entries prefix1..prefixN of section in order; reading stops at the first missing one.
    QStringList ReadHistory(const QString& section, const QString& prefix, int count) const;
    // Rewrites the section with the given entries (at most count), removing stale ones.
    void WriteHistory(const QString& section, const QString& prefix, const QStringList& entries, int count);

    void Sync();
    // The settings object itself, for groups beside the profile (e.g. a program's "Find" group).
    QSettings& Settings() { return *settings_; }
    const QString& ProfileGroup() const { return group_; }

private:
    QString Key(const QString& section, const QString& key) const;

    std::unique_ptr<QSettings> settings_;
    QString group_;
};

}  // namespace appframe
