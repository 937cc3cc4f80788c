// Images by numeric id (bitmaps and toolbar strips), registered by each program from its own
// files or resources.
#pragma once

#include <QPixmap>
#include <QString>

#include <cstdint>

namespace appframe {

void RegisterImage(int32_t id, const QString& path);
// The image of id (read once, then kept; window thread only); a null pixmap when none is
// registered or the file cannot be read.
QPixmap Image(int32_t id);

}  // namespace appframe
