// The program's string table: texts by numeric id, registered by each program at start-up.
#pragma once

#include <QString>

#include <cstdint>

namespace appframe {

void SetString(int32_t id, const QString& text);
// The text of id; empty when none was registered.
QString LoadString(int32_t id);

}  // namespace appframe
