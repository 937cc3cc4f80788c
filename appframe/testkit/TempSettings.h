// Temporary settings for a test: a private folder as XDG_CONFIG_HOME (QSettings of every scope
// and format go there) and helpers to write and read INI files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace appframe::testkit {

class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    TempSettings(const TempSettings&) = delete;
    TempSettings& operator=(const TempSettings&) = delete;

    QString Folder() const { return dir_.path(); }
    // Writes bytes to a file in the folder and returns its path.
    QString WriteFile(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_;
};

QByteArray ReadBytes(const QString& path);

}  // namespace appframe::testkit
