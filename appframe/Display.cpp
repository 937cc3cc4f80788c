/*
 * Looks only at environment variables; one that is set but empty counts as not set.
 */
#include "appframe/Display.h"

#include <cstdlib>

namespace appframe {

namespace {
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}
}  // namespace

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

}  // namespace appframe
