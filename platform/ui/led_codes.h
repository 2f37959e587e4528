// The indicator lamp's three numbers as callers pass them (pixel offsets
// into its bitmap), in plain C++ so that window logic names them without
// the widget.
#pragma once

namespace haldra::ui::led {

enum Colour : int { Red = 0, Green = 16, Yellow = 32, Blue = 48 };
enum Mode : int { Lit = 0, Dark = 1, Grey = 2 };
enum Shape : int { Round = 0, Square = 64 };

}  // namespace haldra::ui::led
