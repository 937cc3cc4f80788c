// What "veshmar --help" says and its manual page shows: every switch of the command line, the
// exit statuses, the environment and the files (core/ProgramHelp.h).
#pragma once

#include "core/ProgramHelp.h"

const suite::ProgramHelp& VeshmarHelp();
