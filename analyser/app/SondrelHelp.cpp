/*
 * Holds the program's help as plain data and hands it out by reference; nothing here formats,
 * prints or parses a switch. Limits and defaults in the text, such as 1 to 256 threads or 2000
 * milliseconds for the splash, are written out by hand and not taken from constants, so a change
 * of behaviour elsewhere needs the matching words changed here too.
 */
#include "analyser/app/SondrelHelp.h"

namespace sondrel {

// The object is built on the first call, and the language makes that safe even when several
// threads call at once. Later calls return the same object, so callers may keep the reference, or
// pointers into it, until static objects are destroyed at exit.
const suite::ProgramHelp& Help() {
    // The values are matched to the fields by position: name, short description, usage lines, long
    // description, then sections, each a title with pairs of term and explanation. Moving one
    // changes its meaning without a name to show it. Long texts are adjacent literals joined into
    // one string, so a piece that is continued ends with its own space; without it "files and "
    // and "folders" would run together.
    static const suite::ProgramHelp help{
        "sondrel",
        "analyse captured and live DICOM network traffic",
        {"-s [-et] [-ed] [-em] [-v] -i INPUT -o OUTPUT", "[FILE]", "--help | --version"},
        "Reads capture files (libpcap, pcapng, the sniffer formats, any of them gzip-compressed), DICOM files and "
        "folders of them, and shows every DICOM association they hold down to its PDUs, messages and elements. "
        "With -s the batch export writes a text report, DVT scripts and MergeDPM user information of INPUT "
        "without any window. Without -s the window program starts (it needs a display), with FILE open as what "
        "its content is; an export asked for runs first. Switches begin with \"-\" or \"/\"; -i, -o and -ed are "
        "matched with case, the others without.",
        {
            {"Options",
             {{"-s", "batch export: write the exports asked for and end, without any window"},
              {"-et", "write a text report (UTF-16LE), INPUT.report.txt in a folder"},
              {"-ed", "write DVT scripts, in the folder INPUT.dvt"},
              {"-em", "write MergeDPM user information, INPUT.mergedpm.txt"},
              {"-v", "verbose event log (errors and warnings are logged without it too)"},
              {"-i INPUT", "a capture file, a DICOM file or a folder walked recursively"},
              {"-o OUTPUT",
               "the output folder; with a single input file and -et or -em alone, a name that does not exist yet "
               "and does not end in \"/\" is the output file itself"},
              {"--help", "print this help and end"},
              {"--version", "print the suite's version and the build's commit and end"}}},
            {"Exit status",
             {{"0", "every input was exported whole (or the window program ended normally)"},
              {"1",
               "the command line, the settings, an input or an output failed (the log names each failure), or no "
               "display for the windows"},
              {"2", "everything was exported, something only in part (the log and the report list the remarks)"}}},
            {"Environment",
             {{"SONDREL_THREADS", "the number of threads of the export, 1 to 256 (default: the usable cores)"},
              {"DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM", "the display the windows use"},
              {"SONDREL_SPLASH_MS", "how long the start-up splash stays, in milliseconds (default 2000)"},
              {"TMPDIR", "where a gzip-compressed capture is inflated (else /var/tmp)"},
              {"XDG_CONFIG_HOME", "the per-user settings folder (else ~/.config)"},
              {"U3_APP_DATA_PATH", "a folder that holds the settings instead (the log then goes to TMPDIR)"},
              {"DCM_CODEPAGE", "the code page of the reports' text instead of the locale's"},
              {"QTWEBENGINE_DISABLE_SANDBOX", "set to 1 to show the statistics pages when run as root"}}},
            {"Files",
             {{"sondrel.Ini",
               "the settings: $XDG_CONFIG_HOME/sondrel/sondrel.Ini (~/.config/sondrel/), first copied from the "
               "shipped defaults; in a build tree, beside the program"},
              {"Sondrel.log", "the event log, in the current folder"},
              {"/usr/share/dicomsuite",
               "the shipped dictionary, default settings, DVT SOP definitions and statistics stylesheets (share/ "
               "of the install prefix; in a build tree, beside the program)"},
              {"/usr/lib/dicomsuite/libsondrel_windows.so", "the window program, loaded only when windows show"},
              {"/usr/lib/dicomsuite/libsondrel_browser.so",
               "the statistics pages' browser, loaded only when one is shown"}}},
        }};
    return help;
}

}  // namespace sondrel
