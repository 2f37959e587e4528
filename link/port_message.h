// The one place the link layer reports a port failure to the operator.
// The control panel routes it to its message box; the command-line tool
// prints it on stderr (the default); tests capture it.
#pragma once

#include <functional>
#include <string>

namespace haldra::link {

enum class MessageIcon { None, Error, Warning, Information, Question };

using PortMessageSink =
    std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)>;

// Replaces the sink; an empty function restores the stderr default.
void SetPortMessageSink(PortMessageSink sink);
void ShowPortMessage(const std::string& text, const std::string& caption, MessageIcon icon);

}  // namespace haldra::link
