/*
 * Keeps, for each held control, the window logic's wish, description and original tool tip in
 * maps. It shows on the window only what the wish and the current refusal allow together. Calls
 * name DialogWindow's own methods, which skips any virtual override that might route back here.
 * Apply must run again whenever a refusal may have changed.
 */
#include "platform/ui/control_gate.h"

#include <QWidget>
#include <utility>

namespace haldra::ui {

ControlGate::ControlGate(DialogWindow& window, std::function<bool(int id)> held,
                         std::function<std::string(int id)> refusal)
    : window_(window), held_(std::move(held)), refusal_(std::move(refusal)) {}

void ControlGate::Enable(int id, bool enable) {
    wishes_[id] = enable;
    Apply(id);
}

bool ControlGate::Enabled(int id) const {
    const auto wish = wishes_.find(id);
    // With no wish recorded, the wish is taken to be what the window shows now.
    return wish != wishes_.end() ? wish->second : window_.DialogWindow::IsItemEnabled(id);
}

void ControlGate::Describe(int id, const std::string& description) {
    descriptions_[id] = description;
    if (refusal_(id).empty()) {
        window_.DialogWindow::SetItemDescription(id, description);
    }
}

void ControlGate::Apply(int id) {
    const bool enable = Enabled(id);
    // Recording the wish keeps it from being read back as false once a refusal has disabled the
    // control.
    wishes_[id] = enable;
    const std::string why = refusal_(id);
    window_.DialogWindow::EnableItem(id, enable && why.empty());
    QWidget* item = window_.Item(id);
    if (!item) {
        return;
    }
    // try_emplace stores the tool tip only the first time, before refusal text can replace it.
    const auto ownTip = ownToolTips_.try_emplace(id, item->toolTip()).first;
    const QString tip = why.empty() ? ownTip->second : QString::fromStdString(why);
    if (item->toolTip() != tip) {
        item->setToolTip(tip);
    }
    const auto own = descriptions_.find(id);
    window_.DialogWindow::SetItemDescription(
        id, why.empty() ? (own != descriptions_.end() ? own->second : std::string()) : why);
}

}  // namespace haldra::ui
