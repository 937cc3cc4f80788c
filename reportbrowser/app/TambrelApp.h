// Tambrel's start-up and exit: settings, dictionary, the main window and the file named on the
// command line.
#pragma once

// Runs the program; the exit status (1 when the file named on the command line cannot be opened).
int RunTambrel(int argc, char** argv);
