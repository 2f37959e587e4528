// The status word ("GUS") spelt out, one indicator a line, for a service
// engineer reading it over a remote shell.
#pragma once

#include <string>

namespace haldra::link {

// "alarm           off\nlamp            on\n..." in the panel's indicator order;
// the names hold no spaces, so that a script can split each line in two.
std::string StatusReadout(int statusWord);
// The same as one JSON object: the word, and each indicator true or false
// under the same names ({"word": 73, "alarm": true, ...}).
std::string StatusReadoutJson(int statusWord);

}  // namespace haldra::link
