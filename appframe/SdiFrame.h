// The single-document main window: one document at a time, its view the central widget; opening
// another document closes the current one.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <vector>

#include "appframe/CommandMap.h"
#include "appframe/DocManager.h"

namespace appframe {

class SdiFrame : public QMainWindow, public CommandTarget, public FrameHost {
    Q_OBJECT
public:
    SdiFrame(DocManager& documents, CommandMap& commands);
    ~SdiFrame() override;

    Document* ActiveDocument() const { return document_.data(); }
    bool ShowDocument(Document* document) override;
    void ActivateDocument(Document* document) override;
    void SetAppTarget(const CommandTarget* target) { appTarget_ = target; }
    std::vector<const CommandTarget*> Route() const;
    void UpdateFrameTitle();

private:
    DocManager& documents_;
    CommandMap& commands_;
    QPointer<Document> document_;
    const CommandTarget* appTarget_ = nullptr;
};

}  // namespace appframe
