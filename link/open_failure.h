// Why a port could not be opened, in one plain line that says what to do.
// Shown below the message the panel has always given, and by haldra-cli.
#pragma once

#include <string>

namespace haldra::link {

// errorNumber is the errno of the failed open or lock. An empty text for a
// cause with no advice to give.
std::string OpenFailureAdvice(const std::string& device, int errorNumber);

// No port to open at all: the machine has no serial port and the device-map
// folder no link.
std::string NoPortAdvice();

// A name that no serial device or device-map link answers to.
std::string UnknownPortAdvice(const std::string& portName);

}  // namespace haldra::link
