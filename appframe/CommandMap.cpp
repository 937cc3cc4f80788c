/*
 * Connects menu and shortcut actions to whichever target currently handles their id. Both running
 * a command and refreshing an action walk the chain from route_ in order and stop at the first
 * target that knows the id. Action states are refreshed after each command and before a watched
 * menu opens.
 */
#include "appframe/CommandMap.h"

#include <QMenu>

namespace appframe {

bool CommandHandlers::Execute(int32_t id) const {
    auto it = commands_.find(id);
    if (it == commands_.end()) return false;
    it.value()();
    return true;
}

bool CommandHandlers::Update(CmdUI& ui) const {
    // An update handler takes precedence; a command without one is simply enabled.
    if (auto it = updates_.find(ui.id); it != updates_.end()) {
        it.value()(ui);
        return true;
    }
    if (commands_.contains(ui.id)) {
        ui.enabled = true;
        return true;
    }
    return false;
}

CommandMap::CommandMap(QObject* parent) : QObject(parent) {}

QAction* CommandMap::Add(int32_t id, const QString& text, const QKeySequence& shortcut, bool checkable) {
    QAction* action = actions_.value(id);
    if (action == nullptr) {
        action = new QAction(text, this);
        actions_.insert(id, action);
        // Connected only when the action is created, so adding the same id again changes its looks
        // without running the command twice.
        connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    }
    action->setText(text);
    action->setShortcut(shortcut);
    action->setCheckable(checkable);
    return action;
}

bool CommandMap::Execute(int32_t id) {
    bool handled = false;
    if (route_) {
        for (const CommandTarget* target : route_()) {
            if (target != nullptr && target->Commands().Execute(id)) {
                handled = true;
                break;
            }
        }
    }
    // Fetches the route anew, since the command may have changed which targets are in it.
    UpdateAll();
    return handled;
}

void CommandMap::UpdateAction(int32_t id, QAction* action, const std::vector<const CommandTarget*>& chain) {
    CmdUI ui;
    ui.id = id;
    // Starts from the present state, so a handler that leaves checked alone keeps it.
    ui.checked = action->isChecked();
    bool known = false;
    for (const CommandTarget* target : chain) {
        if (target != nullptr && target->Commands().Update(ui)) {
            known = true;
            break;
        }
    }
    action->setEnabled(known && ui.enabled);
    if (action->isCheckable()) action->setChecked(ui.checked);
}

void CommandMap::UpdateAll() {
    const std::vector<const CommandTarget*> chain = route_ ? route_() : std::vector<const CommandTarget*>{};
    for (auto it = actions_.begin(); it != actions_.end(); ++it) UpdateAction(it.key(), it.value(), chain);
}

void CommandMap::Watch(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, &CommandMap::UpdateAll);
}

}  // namespace appframe
