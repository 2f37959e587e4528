// Why a port could not be opened, in one plain line that says what to do.
// Shown below the message the panel has always given, and by haldra-cli.
#pragma once

#include <string>

namespace haldra::link {

// errorNumber is the errno of the failed open or lock. An empty text for a
// cause with no advice to give.
std::string OpenFailureAdvice(const std::string& device, int errorNumber);

}  // namespace haldra::link
