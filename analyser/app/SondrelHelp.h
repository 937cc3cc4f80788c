// What "sondrel --help" says and its manual page shows: every switch of the command line, the
// exit statuses, the environment and the files (core/ProgramHelp.h).
#pragma once

#include "core/ProgramHelp.h"

namespace sondrel {

const suite::ProgramHelp& Help();

}  // namespace sondrel
