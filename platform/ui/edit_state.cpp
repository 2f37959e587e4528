/*
 * Turns a field's edit state into colours and words, and ShowEditState applies both, plus whether
 * the hint shows, to one dialog item through DialogControls.
 */
#include "platform/ui/edit_state.h"

namespace haldra::ui {

std::optional<EditColours> EditStateColours(EditState state) {
    switch (state) {
        case EditEdited:
            return EditColours{{255, 255, 0}, {0, 0, 0}};
        case EditRejected:
            return EditColours{{255, 0, 0}, {255, 255, 255}};
        case EditClean:
            break;
    }
    return std::nullopt;
}

std::string EditStateDescription(EditState state, const std::string& rangeHint) {
    switch (state) {
        case EditEdited:
            return "Edited, not sent yet";
        case EditRejected:
            // For example, a rangeHint of "1 to 10" gives "Rejected: enter a value within 1 to
            // 10".
            return rangeHint.empty() ? "Rejected" : "Rejected: enter a value within " + rangeHint;
        case EditClean:
            break;
    }
    return {};
}

void ShowEditState(DialogControls& window, int id, EditState state, const std::string& rangeHint) {
    // A clean state has no colours, so the item is reset to its ordinary look instead.
    if (const auto colours = EditStateColours(state)) {
        window.SetItemColours(id, colours->background, colours->text);
    } else {
        window.ResetItemColours(id);
    }
    window.SetItemDescription(id, EditStateDescription(state, rangeHint));
    // Only a rejected field shows its hint.
    window.SetItemShowsHint(id, state == EditRejected);
}

}  // namespace haldra::ui
