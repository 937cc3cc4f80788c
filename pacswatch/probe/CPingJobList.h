// The registry of ping jobs ("Pings").
#pragma once

#include "pacswatch/probe/CPingJob.h"
#include "pacswatch/probe/ProbeJobList.h"

class CPingJobList : public ProbeJobList<CPingJob> {};
