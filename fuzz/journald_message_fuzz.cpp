// The journal service's reading of one message fed any bytes: it must
// refuse with a reason or yield a row, never crash; and a row it yields,
// sent again as the panel's sink sends it, must read back as the same row,
// so that what the journal stores is what the message said.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "journal/service_sink.h"
#include "journald/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const journald::ParsedMessage parsed = journald::ParseRowMessage(line);
    if (!parsed.row) {
        fuzz::Require(!parsed.refusal.empty(),
                      [&] { return "refused without a reason: " + fuzz::Quoted(line); });
        return 0;
    }
    fuzz::Require(parsed.refusal.empty(),
                  [&] { return "a row with a refusal: " + fuzz::Quoted(line); });
    const QByteArray message = journal::RowMessage(*parsed.row);
    fuzz::Require(message.endsWith('\n') && message.count('\n') == 1, [&] {
        return "the row from " + fuzz::Quoted(line) + " is sent as more than one line";
    });
    const std::string_view again(message.constData(), static_cast<std::size_t>(message.size() - 1));
    const journald::ParsedMessage reread = journald::ParseRowMessage(again);
    fuzz::Require(reread.row && *reread.row == *parsed.row, [&] {
        return "the row from " + fuzz::Quoted(line) + " does not read back from " +
               fuzz::Quoted(again) + (reread.row ? "" : ": " + reread.refusal);
    });
    return 0;
}
