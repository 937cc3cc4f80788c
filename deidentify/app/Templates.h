// Whole settings files as templates: importing one over the default settings file (the old file
// moved aside) or beside it as "<program>_Import.ini", and exporting the current one.
//
//   TemplateOutcome r = ImportTemplate("/home/u/site.ini", "/opt/veshmar/veshmar.Ini", true);
//   if (r.ok) store->SetPath(r.target);   // the old default now veshmar.Ini.bk
#pragma once

#include <string>

// Empty when the file can be imported, else the message: the path followed by " is invalid".
std::string CheckTemplateFile(const std::string& path);

// The first free name of target + ".bk", target + ".bk1", ".bk2" ...
std::string BackupName(const std::string& target);

// The file a "No" answer imports into: "<stem>_Import.ini" beside the default settings file.
std::string ImportSideFile(const std::string& defaultFile);

struct TemplateOutcome {
    bool ok = false;
    std::string target;  // the settings file to use from now on
    std::string backup;  // where the old default file went ("Yes" only; empty when there was none)
    std::string error;   // why it failed; nothing was changed then
};

// overwriteDefault: the chosen file becomes the default file, the old one moved to BackupName;
// else it becomes ImportSideFile. The copy is made beside the target first, so a failure never
// leaves the target missing.
TemplateOutcome ImportTemplate(const std::string& chosen, const std::string& defaultFile, bool overwriteDefault);

// Copies the current settings file to the chosen path (written beside it and renamed over it).
// Empty on success, else the message.
std::string ExportTemplate(const std::string& current, const std::string& chosen);
