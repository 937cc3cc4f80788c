/*
 * Redirects the process's settings to a temporary folder while an object lives: the constructor
 * remembers XDG_CONFIG_HOME and replaces it, and the destructor puts it back. Create the object
 * before the QSettings under test, because setPath has no effect on existing ones.
 */
#include "appframe/testkit/TempSettings.h"

#include <QFile>
#include <QSettings>

#include <cstdlib>

namespace appframe::testkit {

TempSettings::TempSettings() : hadPrevious_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    previous_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(f, QSettings::UserScope, dir_.path());
        QSettings::setPath(f, QSettings::SystemScope, dir_.path() + QStringLiteral("/system"));
    }
}

TempSettings::~TempSettings() {
    // An unset variable also reads as empty, so the flag decides between restoring and removing.
    if (hadPrevious_) qputenv("XDG_CONFIG_HOME", previous_);
    else qunsetenv("XDG_CONFIG_HOME");
}

QString TempSettings::WriteFile(const QString& name, const QByteArray& bytes) const {
    const QString path = dir_.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace appframe::testkit
