/*
 * Routes port failure messages through one replaceable sink, kept in a function-local static, or
 * to stderr when that sink is empty.
 */
#include "link/port_message.h"

#include <cstdio>

namespace haldra::link {

namespace {
PortMessageSink& Sink() {
    static PortMessageSink sink;
    return sink;
}
}  // namespace

void SetPortMessageSink(PortMessageSink sink) {
    Sink() = std::move(sink);
}

void ShowPortMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
    if (Sink()) {
        Sink()(text, caption, icon);
        return;
    }
    (void)icon;
    // Without a sink, the message prints as "caption: text"; the icon is dropped.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace haldra::link
