// The edit state of a value field, shown in colour and told in words: the
// words become the field's accessible description, so that an operator who
// cannot tell the colours apart, and assistive technology, learn it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/dialog_controls.h"

namespace haldra::ui {

enum EditState : std::uint8_t { EditClean = 0, EditEdited = 1, EditRejected = 2 };

struct EditColours {
    Rgb background;
    Rgb text;
};

// Yellow with black text when edited, red with white text when rejected;
// nothing for a clean field, which keeps its ordinary look.
std::optional<EditColours> EditStateColours(EditState state);

// "" when clean; rangeHint, when given, says what a rejected field accepts.
std::string EditStateDescription(EditState state, const std::string& rangeHint = {});

// Colours and description of a dialog item at once.
void ShowEditState(DialogControls& window, int id, EditState state,
                   const std::string& rangeHint = {});

}  // namespace haldra::ui
