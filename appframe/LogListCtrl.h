// A list that shows a growing log appended from any thread. Only the LogBuffer is touched off the
// window thread: other threads post a refresh; appends on the window thread are gathered for
// 500 ms before the view follows, unless old lines were dropped (then at once).
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QTimer>

#include <string_view>

#include "appframe/LogBuffer.h"
#include "appframe/QueuedCall.h"

namespace appframe {

class LogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogListModel(const LogBuffer& buffer, QObject* parent = nullptr) : QAbstractListModel(parent), buffer_(buffer) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& index, int role) const override;
    // Takes the buffer's line count; a reset when lines were dropped.
    void Sync(bool reset);

private:
    const LogBuffer& buffer_;
    int rows_ = 0;
};

class LogListCtrl : public QListView {
    Q_OBJECT
public:
    explicit LogListCtrl(QWidget* parent = nullptr);

    // Any thread.
    void AppendText(std::string_view text);
    // Unless paused, brings the view up to date; returns the paused flag.
    bool Refresh();
    void Clear();
    std::string GetLine(int64_t index) const { return buffer_.Line(index); }
    void SetMaximum(int32_t maximum) { buffer_.SetMaximum(maximum); }
    void SetPaused(bool paused) { buffer_.SetPaused(paused); }
    bool IsPaused() const { return buffer_.Paused(); }
    bool RefreshPending() const { return timer_.isActive(); }
    LogBuffer& Buffer() { return buffer_; }

private:
    void UpdateView(bool reset);

    LogBuffer buffer_;
    LogListModel* model_;
    QTimer timer_;
    GuardedReceiver guard_{this};
};

}  // namespace appframe
