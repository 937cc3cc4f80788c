// A list whose horizontal scrolling extent follows its widest string.
#pragma once

#include <QListWidget>

namespace appframe {

class HorzExtentListBox : public QListWidget {
    Q_OBJECT
public:
    explicit HorzExtentListBox(QWidget* parent = nullptr) : QListWidget(parent) {}

    // The index of the new string.
    int AddString(const QString& text);
    void ResetContent();
    int HorizontalExtent() const { return extent_; }

private:
    int extent_ = 0;
};

}  // namespace appframe
