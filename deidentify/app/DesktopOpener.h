// Opening files, folders and help topics with the desktop, behind one replaceable opener so that
// tests see what would be opened.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

using DesktopOpener = std::function<bool(const QUrl&)>;

// Replaces the opener (QDesktopServices::openUrl by default); returns the previous one.
DesktopOpener SetDesktopOpener(DesktopOpener opener);
bool OpenWithDesktop(const QUrl& url);
// Opens local files and folders; one box gives the paths the opener could not open, so that the
// user can open them by hand (no desktop launcher on the machine). Whether all were opened.
bool OpenPathsOrShowThem(const QStringList& paths, QWidget* parent = nullptr);

// The help topics of the program, files in its help folder.
inline constexpr const char* kHelpIndex = "index.htm";
inline constexpr const char* kHelpPathPage = "Path and basic setting.htm";
inline constexpr const char* kHelpElementPage = "Element anonymization setting.htm";
inline constexpr const char* kHelpPixelPage = "Pixel anonymization setting.htm";
inline constexpr const char* kHelpSystemPage = "System setting.htm";

// The help folder ("help" beside the program unless set).
void SetHelpFolder(const QString& folder);
QString HelpFolder();
// Opens a topic of the help folder, or says where it is.
bool OpenHelpTopic(const QString& topic, QWidget* parent = nullptr);
