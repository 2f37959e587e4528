// What the journal service makes of one line a panel sent: a row, or why
// it refuses the line. A row is taken only as it would be sent again: each
// value must be of its column's kind and come back the same from the row
// (a kind or outcome the journal does not know, a number out of its
// column's range, a field the journal has no column for are refused), so
// that nothing is stored other than what the panel meant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "journal/held_rows.h"

namespace haldra::journald {

struct ParsedMessage {
    std::optional<journal::HeldRow> row;
    std::string refusal;  // why not, when there is no row
};

// line: one message without its newline.
ParsedMessage ParseRowMessage(std::string_view line);

}  // namespace haldra::journald
