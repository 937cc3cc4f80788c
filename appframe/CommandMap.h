// Commands by numeric id: one QAction each ("&" marks the mnemonic), routed to the first target
// of the chain (view, frame, document, main window, application) that handles the id. The
// enable and check state comes from update handlers, asked on child activation, when a menu
// opens and after every command; a command nobody handles is disabled.
#pragma once

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

namespace appframe {

struct CmdUI {
    int32_t id = 0;
    bool enabled = true;
    bool checked = false;
};

class CommandHandlers {
public:
    void On(int32_t id, std::function<void()> handler) { commands_[id] = std::move(handler); }
    void OnUpdate(int32_t id, std::function<void(CmdUI&)> updater) { updates_[id] = std::move(updater); }
    // False when this target has no handler for the id.
    bool Execute(int32_t id) const;
    // False when this target knows nothing of the id; a handler without updater enables it.
    bool Update(CmdUI& ui) const;

private:
    QHash<int32_t, std::function<void()>> commands_;
    QHash<int32_t, std::function<void(CmdUI&)>> updates_;
};

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    CommandHandlers& Commands() { return commands_; }
    const CommandHandlers& Commands() const { return commands_; }

private:
    CommandHandlers commands_;
};

class CommandMap : public QObject {
    Q_OBJECT
public:
    explicit CommandMap(QObject* parent = nullptr);

    QAction* Add(int32_t id, const QString& text, const QKeySequence& shortcut = {}, bool checkable = false);
    QAction* Action(int32_t id) const { return actions_.value(id); }

    // The chain asked for each command, first to last; null entries are skipped.
    void SetRoute(std::function<std::vector<const CommandTarget*>()> route) { route_ = std::move(route); }
    // Runs the command through the chain, then refreshes every action. False when nobody handles it.
    bool Execute(int32_t id);
    void UpdateAll();
    // Refreshes the menu's actions whenever it opens.
    void Watch(QMenu* menu);

private:
    void UpdateAction(int32_t id, QAction* action, const std::vector<const CommandTarget*>& chain);

    QHash<int32_t, QAction*> actions_;
    std::function<std::vector<const CommandTarget*>()> route_;
};

}  // namespace appframe
