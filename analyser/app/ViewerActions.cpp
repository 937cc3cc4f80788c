/*
 * Carries out the viewer and save actions of a click in a tree row. RunViewerAction sends the
 * action either to StartViewer, which settles on a file, checks it and hands it to an external
 * program, or to SaveAs, which asks for a path. Both write a captured message through SaveMessage.
 * Failures end in a message box over the tree, not in a return value, so a caller learns nothing
 * of them.
 */
#include "analyser/app/ViewerActions.h"

#include <QFileInfo>
#include <QProcess>

#include <filesystem>
#include <string>

#include "analyser/app/ViewerFiles.h"
#include "analyser/capture/CapturedExport.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "core/CIniStore.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmFileSave.h"
#include "core/ExpandEnvironmentPath.h"

namespace sondrel {

namespace {

void Error(QWidget* tree, const QString& text) { appframe::ShowBox(appframe::ErrorCaption(), text, DcmMbOk | DcmMbIconError, tree); }


// The item's value must point to a DimseMessage, so callers check valueIsMessage first. A message
// without a sender title passes a null source, not an empty string. True means the writer returned
// 0.
bool SaveMessage(const std::string& path, const ElementTreeItem& item, const ViewerContext& context) {
    const auto* message = static_cast<const DimseMessage*>(item.value);
    const std::string sender = SenderAeTitle(*message);
    const char* source = sender.empty() ? nullptr : sender.c_str();
    return (context.edited ? DcmSaveEditedMessageAsFile(path.c_str(), context.pdus, message, source)
                           : DcmSaveMessageAsFile(path.c_str(), context.pdus, message, source)) == 0;
}

// Why a picture file was not written: what the writer's status means for the data set.
QString PictureFailure(int status, const DcmElemNode* list) {
    // This test comes before the status, because compressed pixel data explain the failure better
    // than a bare number. Child nodes under the pixel data element are what marks it as
    // compressed. Only the top level of the list is walked.
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->group == 0x7FE0 && node->element == 0x0010 && node->hasChildren != 0) {
            return QStringLiteral("its pixel data are compressed (encapsulated fragments, such as JPEG), and the picture file "
                                  "is written as Implicit VR Little Endian, which cannot hold them");
        }
    }
    switch (status) {
    case DcmDictionaryNotLoaded: return QStringLiteral("the data dictionary is not loaded");
    case DcmCannotOpenFile: return QStringLiteral("the temporary file cannot be created");
    case DcmNoDicomFile: return QStringLiteral("the data set could not be written (error %1)").arg(status);
    default: return QStringLiteral("error %1").arg(status);
    }
}

// The size counts because a temporary file can exist without anything having been written to it.
// An empty path fails as well, which covers the case where no temporary file could be made.
bool NonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable() && info.size() > 0;
}

void StartViewer(QWidget* tree, CellAction action, const ElementTreeItem& item, const ViewerContext& context) {
    const bool picture = action == CellAction::PictureViewer;
    // The file the viewer gets.
    QString target;
    QString reason;  // why the picture file was not written, when known
    // Outside a capture the open document is itself the file to show, for a report or for a row
    // that holds a message. A picture from another kind of value, and everything in a capture, has
    // to be written to a temporary file first.
    if (!context.captureDocument && (!picture || item.valueIsMessage == 1)) {
        target = context.documentPath;
    } else {
        const std::filesystem::path file = MakeViewerTempFile(ViewerTempFolder());
        if (file.empty()) {
            reason = QStringLiteral("no temporary file can be made in %1").arg(QString::fromStdString(ViewerTempFolder().string()));
        } else {
            target = QString::fromStdString(file.string());
            if (item.valueIsMessage == 1 && context.captureDocument) {
                (void)SaveMessage(file.string(), item, context);  // an empty file is reported below
            } else if (picture) {
                const DcmElemNode* list = ReferencedDataSetList(item);
                const int status = DcmSaveAsSecondaryCapture(file.c_str(), list, 2, "Sondrel", 0);
                // The status only supplies the wording of the message; the check of the file
                // itself, further down, decides whether the viewer is started.
                if (status != 0) reason = PictureFailure(status, list);
            }
            // The writers put a new file in place: it gets back the mode of a private file.
            std::error_code ec;
            // The error code overload does not throw, and a failure to set the mode does not stop
            // the viewer.
            std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        }
    }
    if (!NonEmptyFile(target)) {
        const QString pictureText = reason.isEmpty() ? QStringLiteral("The image file is not created")
                                                     : QStringLiteral("The image file is not created: %1.").arg(reason);
        Error(tree, picture ? pictureText : QStringLiteral("The SR file is not created: %1").arg(target));
        return;
    }
    const QString viewer = ViewerPath(picture ? "Picture Viewer" : "SR Viewer");
    if (viewer.isEmpty()) {
        Error(tree, picture ? QStringLiteral("the image viewer is not available") : QStringLiteral("the SR viewer is not available"));
        return;
    }
    const QFileInfo program(viewer);
    if (!program.isFile() || !program.isExecutable()) {
        Error(tree, picture ? QStringLiteral("The image viewer path is not found") : QStringLiteral("The SR viewer path is not found"));
        return;
    }
    // The target goes as one argument without a shell, so spaces in the path need no quoting. The
    // viewer runs on its own and may outlive this program, so the temporary file is not removed
    // here.
    if (!QProcess::startDetached(viewer, {target})) {
        Error(tree, QStringLiteral("%1 could not be started.").arg(viewer));
    }
}

void SaveAs(QWidget* tree, const ElementTreeItem& item, const ViewerContext& context) {
    if (!context.captureDocument) return;
    appframe::FileDialogOptions options;
    options.open = false;
    options.title = QStringLiteral("Save As");
    options.defaultExtension = QStringLiteral("dcm");
    options.filter = QStringLiteral("dicom file(*.dcm)|*.dcm|all files(*.*)|*.*|");
    const std::optional<QString> path = appframe::GetFileName(tree, options);
    if (!path || item.valueIsMessage != 1) return;
    if (!SaveMessage(path->toStdString(), item, context)) Error(tree, QStringLiteral("%1 could not be written.").arg(*path));
}

}  // namespace

QString ViewerPath(const char* key) {
    CIniStore* ini = CIniStore::GetInstance();
    std::string value;
    // No store, no entry and an empty entry all give an empty path, which StartViewer reports as a
    // viewer that is not available. A path that is set but leads to no executable file gets the
    // "not found" message instead.
    if (ini == nullptr || ini->ReadString("General", key, &value) != 1 || value.empty()) return {};
    (void)ini->ReadString("General", key, &value, 1);
    ExpandEnvironmentPath(value);
    return QString::fromStdString(value);
}

void RunViewerAction(QWidget* tree, CellAction action, const ElementTreeItem& item, const ViewerContext& context) {
    // The functions below cast or read the value without testing it again, so a row without one
    // must stop here.
    if (item.value == nullptr) return;
    switch (action) {
    case CellAction::PictureViewer:
    case CellAction::SrViewer: StartViewer(tree, action, item, context); break;
    case CellAction::Save: SaveAs(tree, item, context); break;
    // ValueDisplay and ErrorDisplay, which ClickActions can also return, do nothing here.
    default: break;
    }
}

}  // namespace sondrel
