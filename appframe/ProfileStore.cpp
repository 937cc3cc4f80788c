/*
 * Stores profile values under slash-separated QSettings keys. The reading and writing methods
 * build their paths through Key, so a value is found again only with the same group and section.
 */
#include "appframe/ProfileStore.h"

namespace appframe {

ProfileStore::ProfileStore(const QString& organisation, const QString& application, const QString& profileGroup)
    : settings_(std::make_unique<QSettings>(organisation, application)), group_(profileGroup) {}

// Empty parts leave no stray slash: group "P", section "S" and key "File1" give "P/S/File1",
// without a section "P/File1", and with neither just "File1".
QString ProfileStore::Key(const QString& section, const QString& key) const {
    QString k = group_;
    if (!section.isEmpty()) k += (k.isEmpty() ? QString() : QStringLiteral("/")) + section;
    return k.isEmpty() ? key : k + QLatin1Char('/') + key;
}

QString ProfileStore::GetString(const QString& section, const QString& key, const QString& fallback) const {
    return settings_->value(Key(section, key), fallback).toString();
}

// The fallback covers a missing key and also a stored value that does not convert to an integer.
int32_t ProfileStore::GetInt(const QString& section, const QString& key, int32_t fallback) const {
    bool ok = false;
    const int32_t v = settings_->value(Key(section, key)).toInt(&ok);
    return ok ? v : fallback;
}

bool ProfileStore::HasKey(const QString& section, const QString& key) const { return settings_->contains(Key(section, key)); }

void ProfileStore::WriteString(const QString& section, const QString& key, const QString& value) {
    settings_->setValue(Key(section, key), value);
}

void ProfileStore::WriteInt(const QString& section, const QString& key, int32_t value) {
    settings_->setValue(Key(section, key), value);
}

// An entry that exists but is empty is skipped without ending the list, so the result can be
// shorter than the stored numbering.
QStringList ProfileStore::ReadHistory(const QString& section, const QString& prefix, int count) const {
    QStringList out;
    for (int i = 1; i <= count; ++i) {
        const QString k = Key(section, prefix + QString::number(i));
        if (!settings_->contains(k)) break;
        const QString v = settings_->value(k).toString();
        if (!v.isEmpty()) out << v;
    }
    return out;
}

void ProfileStore::WriteHistory(const QString& section, const QString& prefix, const QStringList& entries, int count) {
    // An empty key leaves "group/section/", and dropping the slash names the whole group.
    // Everything in the section goes, so a history must not share its section with other values.
    settings_->remove(Key(section, QString()).chopped(1));
    for (int i = 0; i < entries.size() && i < count; ++i)
        settings_->setValue(Key(section, prefix + QString::number(i + 1)), entries[i]);
}

void ProfileStore::Sync() { settings_->sync(); }

}  // namespace appframe
