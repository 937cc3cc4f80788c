// The build id of the about box: the time from 3 July 1970 00:00:00 to the build's date and time
// (both local time) as whole days, "-", then hours, minutes and seconds of two digits each.
#pragma once

#include <string>

namespace sondrel {

// buildDate as __DATE__ ("Dec 14 2026"), buildTime as __TIME__ ("12:30:45"); empty when either
// cannot be read.
std::string BuildIdFrom(const char* buildDate, const char* buildTime);
// The id of this build.
std::string BuildId();

}  // namespace sondrel
