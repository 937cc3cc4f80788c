// The registry of C-ECHO jobs ("EchoSCUs").
#pragma once

#include "pacswatch/probe/CEchoJob.h"
#include "pacswatch/probe/ProbeJobList.h"

class CEchoJobList : public ProbeJobList<CEchoJob> {};
