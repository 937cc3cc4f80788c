/*
 * Turns a drop into new text by taking the first local file among the dragged URLs, looked up at
 * drag enter to accept it and again at the drop to use it.
 */
#include "appframe/DropFileEdit.h"

#include "appframe/Boxes.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace appframe {

namespace {
// Web links ahead of the file are skipped; an empty result means no local file, null data
// included.
QString FirstLocalFile(const QMimeData* data) {
    if (data == nullptr) return QString();
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return QString();
}
}  // namespace

CDropFileEdit::CDropFileEdit(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

void CDropFileEdit::dragEnterEvent(QDragEnterEvent* event) {
    // Folders and missing paths are accepted here too, since only the drop refuses them.
    if (!FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
    else QLineEdit::dragEnterEvent(event);
}

void CDropFileEdit::dropEvent(QDropEvent* event) {
    const QString path = FirstLocalFile(event->mimeData());
    if (path.isEmpty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    const QFileInfo info(path);
    if (info.isDir()) {
        ShowBox(AppTitle(), QStringLiteral("Directory is not supported"));
        return;
    }
    if (!info.exists()) {
        ShowBox(AppTitle(), QStringLiteral("File not exists"));
        return;
    }
    setText(path);  // textChanged tells the owner
}

}  // namespace appframe
