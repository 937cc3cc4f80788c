// What "tambrel --help" says and its manual page shows: its switches, exit statuses, environment
// and files (core/ProgramHelp.h).
#pragma once

#include "core/ProgramHelp.h"

namespace tambrel {

const suite::ProgramHelp& Help();

}  // namespace tambrel
