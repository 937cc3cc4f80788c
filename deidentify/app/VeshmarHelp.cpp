/*
 * Holds the program's help as one constant value: name, summary, command forms, description and
 * titled sections of term and text pairs. It is text only and reads neither the settings nor the
 * command line, so nothing here follows the code by itself. The statuses, the settings copy's
 * name, the log places and the worker rules are decided in CVeshmarApp and have to be changed
 * there and here together. The short switches such as -h print another text, kCommandLineUsage,
 * from InitInstance.
 */
#include "deidentify/app/VeshmarHelp.h"

// The value is built on the first call, once even when several threads call together, and lasts
// until the program ends. Callers get a reference to that one object, so they may keep it but must
// not free it.
const suite::ProgramHelp& VeshmarHelp() {
    // The braces are matched by position, so the order of the parts and the pairing of term and
    // text matter. Neighbouring literals without a comma join into one string: the second command
    // form is two literals, and the space closing the first keeps "finish" and "/SHARD" apart. A
    // lost comma would silently merge two entries. The status texts follow the order of tests in
    // RunBatch, where failures come before identity warnings: 9 of 10 files written gives 1 even
    // with a warning, 10 of 10 with a warning gives 3. A step before finish gives 2, not 1, when
    // its map import fails.
    static const suite::ProgramHelp help{
        "veshmar",
        "de-identify DICOM files, folders and DICOMDIR sets",
        {"/T file|folder /S SOURCE /D DESTINATION [/M MAP] [/E MAP] [/I SETTINGS.ini] [filters] [/N WORKERS] /C",
         "/T folder /S SOURCE /D DESTINATION [/M MAP] [/E MAP] [filters] /STEP learn|merge|write|finish "
         "/SHARD I/N /RUN FOLDER /C",
         "[switches]", "--help | --version"},
        "Replaces, removes and numbers the identifying elements of DICOM files, of whole folders with their "
        "DICOMDIR and of the DICOM documents in XML beside them, by the rules of its settings file, and masks "
        "pixel areas. With /C one pass runs without any window. Without /C the values of the switches are "
        "written into the settings file and the settings sheet opens (it needs a display). Switches are matched "
        "without case.",
        {
            {"Options",
             {{"/C", "run one de-identification pass without any window"},
              {"/T file|folder", "de-identify one file or a folder tree"},
              {"/S SOURCE", "the source file or folder"},
              {"/D DESTINATION", "the destination file or folder (an absolute path; a folder must be empty)"},
              {"/M MAP", "import this anonymization map before the run"},
              {"/E MAP", "export the anonymization map after the run (an absolute path, written mode 0600)"},
              {"/I SETTINGS.ini", "run on a copy of this settings file (veshmar_Import.ini beside the settings)"},
              {"/IF PATTERNS", "include files (';'-separated patterns)"},
              {"/EF PATTERNS", "exclude files"},
              {"/IO PATTERNS", "include folders"},
              {"/EO PATTERNS", "exclude folders"},
              {"/IS yes|no", "enter sub-folders"},
              {"/N WORKERS",
               "the workers of a folder run, 1 to 256 (default: VESHMAR_THREADS, else every core); every number "
               "writes the same bytes, 1 runs one engine as before"},
              {"/STEP learn|merge|write|finish",
               "one step of a folder run split over several invocations (on one machine or many), each given the "
               "same switches: learn every shard, then merge, then write every shard, then finish"},
              {"/SHARD I/N", "the step's shard: 1 to N for learn and write, 0/N for merge and finish"},
              {"/RUN FOLDER",
               "the run folder the steps share (an absolute path, mode 0700; it holds originals and the run key, "
               "as a map file does)"},
              {"-h, /h, -?, /?, -help, /help", "print the switches and end"},
              {"--help", "print this help and end"},
              {"--version", "print the suite's version and the build's commit and end"}}},
            {"Exit status",
             {{"0", "every collected file was written"},
              {"1", "a file failed, the run was cancelled, or a map import (/M) or export (/E) failed"},
              {"2",
               "the run was refused (\"Failed.\"), invalid parameters, a second sheet on the same settings, or no "
               "display for the sheet"},
              {"3", "every file was written, but a recorded identity could not be replaced in one"},
              {"steps", "learn, merge and write end with 0 when they did their part, else 2 (naming the shard); "
                        "finish ends with the run's status"}}},
            {"Environment",
             {{"DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM", "the display the settings sheet uses"},
              {"XDG_CONFIG_HOME", "the per-user settings folder (else ~/.config)"},
              {"XDG_STATE_HOME", "the run logs' folder (else ~/.local/state)"},
              {"VESHMAR_RUN_KEY",
               "the run key every value the run makes up comes from (64 hexadecimal digits are the key itself, "
               "any other text is hashed into one); else the key of the map in use, else drawn at random"},
              {"VESHMAR_THREADS", "the workers of a folder run, 1 to 256 (default: the usable cores); /N wins"},
              {"TMPDIR", "the temporary files of a run (else /tmp)"}}},
            {"Files",
             {{"veshmar.Ini",
               "the settings: $XDG_CONFIG_HOME/veshmar/veshmar.Ini (~/.config/veshmar/), first copied from the "
               "shipped defaults; in a build tree, beside the program"},
              {"veshmar.log",
               "the event log: in the settings' LogFileDict folder when set, else $XDG_STATE_HOME/veshmar/ "
               "(~/.local/state/veshmar/); in a build tree, beside the program"},
              {"$XDG_STATE_HOME/veshmar/log/",
               "the run logs (mode 0600), which hold the original values next to their replacements"},
              {"/usr/share/dicomsuite",
               "the shipped dictionary, default settings, help pages and the Basic Profile templates "
               "BasicProfile.ini, BasicProfileRetainUids.ini and BasicProfileModifiedDates.ini (share/ of the "
               "install prefix; in a build tree, beside the program)"},
              {"/usr/lib/dicomsuite/libveshmar_windows.so", "the settings sheet, loaded only when it may show"}}},
        }};
    // VESHMAR_THREADS is looked at only when /N is absent, so a malformed value there ends a batch
    // run with status 2 but does no harm beside /N.
    return help;
}
