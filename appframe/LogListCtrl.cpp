/*
 * Shows the buffer through a model that holds only a row count and fetches each text by index when
 * the view asks. AppendText stores the text first and then arranges a refresh: posted from another
 * thread, gathered by a one-shot timer on the window thread, or immediate after a trim. Sync then
 * brings the row count in line with the buffer.
 */
#include "appframe/LogListCtrl.h"

#include <QThread>

namespace appframe {

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return QString::fromStdString(buffer_.Line(index.row()));
}

void LogListModel::Sync(bool reset) {
    const int count = static_cast<int>(buffer_.Count());
    // Dropping old lines shifts the text under every index, so the view must forget its rows
    // instead of gaining some.
    if (reset || count < rows_) {
        beginResetModel();
        rows_ = count;
        endResetModel();
    } else if (count > rows_) {
        // Going from 10 rows to 13 announces rows 10 to 12.
        beginInsertRows(QModelIndex(), rows_, count - 1);
        rows_ = count;
        endInsertRows();
    } else if (count > 0) {
        // The last line may have grown.
        emit dataChanged(index(count - 1), index(count - 1));
    }
}

LogListCtrl::LogListCtrl(QWidget* parent) : QListView(parent), model_(new LogListModel(buffer_, this)) {
    setModel(model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    timer_.setSingleShot(true);
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] { UpdateView(false); });
}

void LogListCtrl::AppendText(std::string_view text) {
    const LogBuffer::AppendResult r = buffer_.Append(text);
    if (!r.taken) return;
    if (QThread::currentThread() != thread()) {
        const bool reset = r.trimmed;
        guard_.GetHandle().Post([reset](QObject* self) { static_cast<LogListCtrl*>(self)->UpdateView(reset); });
        return;
    }
    // A running timer is not restarted, so a steady stream of appends cannot keep putting the
    // refresh off.
    if (r.trimmed) UpdateView(true);
    else if (!timer_.isActive()) timer_.start();
}

bool LogListCtrl::Refresh() {
    if (buffer_.Paused()) return true;
    UpdateView(false);
    return false;
}

void LogListCtrl::Clear() {
    buffer_.Clear();
    timer_.stop();
    setUpdatesEnabled(false);
    model_->Sync(true);
    setUpdatesEnabled(true);
}

void LogListCtrl::UpdateView(bool reset) {
    // This refresh covers whatever the timer was waiting to show.
    timer_.stop();
    setUpdatesEnabled(false);
    model_->Sync(reset);
    if (model_->rowCount() > 0) scrollTo(model_->index(model_->rowCount() - 1), QAbstractItemView::EnsureVisible);
    setUpdatesEnabled(true);
    viewport()->update();
}

}  // namespace appframe
