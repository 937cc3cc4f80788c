/*
 * Holds the program's help as one constant object: a summary, the usage forms, a description and
 * titled sections of name and text pairs, which main passes to the start-up check before the
 * window part runs.
 */
#include "reportbrowser/app/TambrelHelp.h"

namespace tambrel {

// The object is built on the first call and kept until the program ends, so the returned reference
// stays valid and later calls get the same object.
const suite::ProgramHelp& Help() {
    // The values are matched to the members of suite::ProgramHelp by position, so their order
    // matters. Adjacent string pieces are joined without a gap, so a piece that ends between words
    // needs its own trailing space. The exit statuses and TMPDIR text describe RunTambrel and
    // PrivateFolder and must change with them.
    static const suite::ProgramHelp help{
        "tambrel",
        "browse and edit DICOM structured reports",
        {"[FILE]", "--help | --version"},
        "Shows a structured report, a DICOM file or its XML document, through the stylesheet its settings name "
        "(SRParser.xsl is shipped), and saves what the page edits as XML or DICOM. Any other DICOM file is shown "
        "as its XML document. It needs a display. Run as root, the browser engine starts only with its sandbox "
        "turned off on purpose (QTWEBENGINE_DISABLE_SANDBOX=1, or --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS or "
        "after --webEngineArgs).",
        {
            {"Options",
             {{"FILE", "the report to open: a DICOM file or an XML document"},
              {"--webEngineArgs", "the switches after it go to the browser engine"},
              {"--help", "print this help and end"},
              {"--version", "print the suite's version and the build's commit and end"}}},
            {"Exit status",
             {{"0", "the program ended normally"},
              {"1", "no display, or FILE cannot be opened (the reason is shown)"}}},
            {"Environment",
             {{"DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM", "the display the window uses"},
              {"QTWEBENGINE_DISABLE_SANDBOX, QTWEBENGINE_CHROMIUM_FLAGS", "turn the engine's sandbox off as root"},
              {"XDG_CONFIG_HOME", "the per-user settings folder (else ~/.config)"},
              {"U3_APP_DATA_PATH", "a folder that holds the settings instead"},
              {"TMPDIR", "where the private folder of the report's page is made (else /tmp)"}}},
            {"Files",
             {{"tambrel.Ini",
               "the settings (dictionary, stylesheet): $XDG_CONFIG_HOME/tambrel/tambrel.Ini (~/.config/tambrel/), "
               "first copied from the shipped defaults; in a build tree, beside the program"},
              {"/usr/share/dicomsuite",
               "the shipped dictionary, default settings and SRParser.xsl (share/ of the install prefix; in a "
               "build tree, beside the program)"}}},
        }};
    return help;
}

}  // namespace tambrel
