// The status word ("GUS") spelt out, one indicator a line, for a service
// engineer reading it over a remote shell.
#pragma once

#include <string>

namespace haldra::link {

// "alarm           off\nlamp            on\n..." in the panel's indicator order.
std::string StatusReadout(int statusWord);

}  // namespace haldra::link
