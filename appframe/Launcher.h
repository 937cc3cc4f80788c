// Starting other programs and opening links and folders: a program with its arguments as a list
// (never a shell command line), a URL through the desktop, then through xdg-open with the link as
// one argument.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace appframe {

bool StartProgram(const QString& program, const QStringList& arguments);

// Result codes in the classic form: above 32 is success; 2 when no program could open it.
int OpenUrl(const QString& url);
bool OpenFolder(const QString& folder);

// Opens a local file or folder as OpenFolder does; when nothing could open it, a box gives its path
// so that the user can open it by hand. Returns whether it was opened.
bool OpenPathOrShowIt(const QString& path, QWidget* parent = nullptr);
// The box that gives the paths nothing could open.
void ShowPathsNotOpened(const QStringList& paths, QWidget* parent = nullptr);

// Whether OpenUrl tries the desktop services first (tests turn it off to reach xdg-open).
void SetUseDesktopServices(bool use);

}  // namespace appframe
