/*
 * Supplies the fixed text of the program's command-line help as one structure: name, summary,
 * usage forms, description, and titled sections whose rows pair a term with its explanation.
 */
#include "pacswatch/app/OrlinthHelp.h"

// Nothing here is derived from the code it describes, so a change of behaviour has to be carried
// over by hand. Exit status 1, for example, repeats what RunOrlinth returns when the claim on the
// entity list fails.
const suite::ProgramHelp& OrlinthHelp() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers. Adjacent string literals join without a separator, so each continued
    // piece must carry its own space at the break.
    static const suite::ProgramHelp help{
        "orlinth",
        "watch PACS peers with C-ECHO and ping",
        {"", "--help | --version"},
        "Probes each watched DICOM application entity with C-ECHO and its host with ping at each profile's "
        "interval, shows and scores the results, keeps their history and writes one session log per entity and "
        "run. It needs a display. Pinging needs a datagram ICMP socket (net.ipv4.ping_group_range admitting the "
        "user's group) or a raw one (root or CAP_NET_RAW). Qt's own switches (-platform, ...) are taken as "
        "Qt takes them.",
        {
            {"Options",
             {{"--help", "print this help and end"},
              {"--version", "print the suite's version and the build's commit and end"}}},
            {"Exit status",
             {{"0", "the program ended normally"},
              {"1", "no display, or another orlinth already runs on the same entity list"}}},
            {"Environment",
             {{"DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM", "the display the windows use"},
              {"XDG_CONFIG_HOME", "the per-user settings folder (else ~/.config)"},
              {"XDG_STATE_HOME", "the session logs' default folder when installed (else ~/.local/state)"},
              {"XDG_DATA_HOME", "the session logs' default folder of a build tree that cannot be written"}}},
            {"Files",
             {{"orlinth.ini",
               "the watched entities: $XDG_CONFIG_HOME/orlinth/orlinth.ini (~/.config/orlinth/); in a writable "
               "build tree, beside the program"},
              {"Palindor/Orlinth.conf", "the other settings, in the per-user settings folder"},
              {"$XDG_STATE_HOME/orlinth/log/",
               "the session logs, one per entity and run, unless Tool / Option names another folder; in a build "
               "tree, the program's folder or its log folder"},
              {"/usr/share/dicomsuite",
               "the shipped dictionary and help page (share/ of the install prefix; in a build tree, beside the "
               "program)"}}},
        }};
    return help;
}
