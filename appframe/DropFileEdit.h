// A one-line edit that takes a file dropped on it: the first local file's path replaces the text;
// a folder ("Directory is not supported") or a path that does not exist ("File not exists") is
// refused with a box and the text stays.
#pragma once

#include <QLineEdit>

namespace appframe {

class CDropFileEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CDropFileEdit(QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace appframe
