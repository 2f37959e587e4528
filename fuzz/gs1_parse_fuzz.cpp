// Lot labels as any scanner might type them, held to what must stay true:
// reading never crashes; a refusal always says why; what is accepted is
// well formed (right check digit, a real date within the century window,
// lots and serials of 1..20 label characters); every accepted label,
// written back with separators, whether the group separator or the wedge's
// own, reads back to the same values; and written without any separator,
// as a scanner that drops them types it, it reads the same or is refused,
// never as other values. The lot field gives a lot of 1..40 printable
// characters with nothing around it, and a lot typed by hand is the input
// as typed.
//
// Input: one byte choosing the wedge's separator, two choosing today, then
// the characters the scanner types.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "production/gs1.h"

namespace haldra::fuzz {
namespace {

using production::Date;
using production::Gs1Code;
using production::Gs1Reading;
using production::Outcome;
using production::ScannedLot;

// The group separator and characters a wedge may send instead, none of
// which a label's lot or serial holds.
constexpr std::array<char, 8> kSeparators = {'\x1D', '~', '|', '^', '#', '@', '{', '\x1E'};

bool InLabelSet(char c) {
    constexpr std::string_view kPunctuation = "!\"%&'()*+,-./:;<=>?_";
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kPunctuation.find(c) != std::string_view::npos;
}

bool LabelText(const std::optional<std::string>& text) {
    if (!text) {
        return true;
    }
    if (text->empty() || text->size() > 20) {
        return false;
    }
    for (const char c : *text) {
        if (!InLabelSet(c)) {
            return false;
        }
    }
    return true;
}

std::string Described(const Gs1Code& code) {
    std::string out;
    out += "gtin " + Quoted(code.gtin.value_or("-"));
    out += " lot " + Quoted(code.lot.value_or("-"));
    out += " expiry " + (code.expiry ? production::DateText(*code.expiry) : std::string("-"));
    out += " serial " + Quoted(code.serial.value_or("-"));
    return out;
}

void CheckAccepted(const std::string& input, const Gs1Code& code, const Gs1Reading& reading) {
    Require(!code.gtin || (code.gtin->size() == 14 && production::Gs1CheckDigitHolds(*code.gtin)),
            [&] { return Quoted(input) + " gives the item number " + Quoted(*code.gtin); });
    Require(LabelText(code.lot) && LabelText(code.serial),
            [&] { return Quoted(input) + " gives " + Described(code); });
    if (code.expiry) {
        const Date& expiry = *code.expiry;
        Require(production::IsValidDate(expiry) && expiry.year >= reading.today.year - 49 &&
                    expiry.year <= reading.today.year + 50,
                [&] {
                    return Quoted(input) + " on " + production::DateText(reading.today) +
                           " gives the expiry " + production::DateText(expiry);
                });
    }
    Require(code.gtin || code.lot || code.expiry || code.serial,
            [&] { return Quoted(input) + " is accepted with nothing in it"; });

    const std::string encoded = production::EncodeGs1(code);
    const Outcome<Gs1Code> again = production::ParseGs1(encoded, Gs1Reading{reading.today});
    Require(again.ok() && again.value() == code, [&] {
        return Quoted(input) + " gives " + Described(code) + "; written as " + Quoted(encoded) +
               " it reads " + (again.ok() ? Described(again.value()) : again.why());
    });

    // A scanner that drops every separator: the label reads the same or is
    // refused, never as other values.
    std::string dropped;
    for (const char c : encoded) {
        if (c != '\x1D') {
            dropped += c;
        }
    }
    const Outcome<Gs1Code> droppedAgain = production::ParseGs1(dropped, Gs1Reading{reading.today});
    Require(!droppedAgain.ok() || droppedAgain.value() == code, [&] {
        return Quoted(input) + " gives " + Described(code) + "; without separators, " +
               Quoted(dropped) + " reads " + Described(droppedAgain.value());
    });

    std::string wedged = encoded;
    for (char& c : wedged) {
        if (c == '\x1D') {
            c = reading.separator;
        }
    }
    const Outcome<Gs1Code> wedgedAgain = production::ParseGs1("]d2" + wedged, reading);
    Require(wedgedAgain.ok() && wedgedAgain.value() == code, [&] {
        return Quoted(input) + " written with the wedge's separator as " + Quoted(wedged) +
               " reads " + (wedgedAgain.ok() ? Described(wedgedAgain.value()) : wedgedAgain.why());
    });
}

bool Printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
}

void CheckLotField(const std::string& input, const Gs1Reading& reading) {
    const Outcome<ScannedLot> field = production::ReadLotField(input, reading);
    if (!field.ok()) {
        Require(!field.why().empty() && field.why().back() == '.', [&] {
            return "the lot field refuses " + Quoted(input) + " with " + Quoted(field.why());
        });
        return;
    }
    const std::string& lot = field.value().lot;
    Require(!lot.empty() && lot.size() <= 40 && lot.front() != ' ' && lot.back() != ' ',
            [&] { return Quoted(input) + " gives the lot " + Quoted(lot); });
    for (const char c : lot) {
        Require(Printable(c), [&] { return Quoted(input) + " gives the lot " + Quoted(lot); });
    }
    if (field.value().fromGs1) {
        Require(lot.size() <= 20, [&] { return Quoted(input) + " gives the lot " + Quoted(lot); });
    } else {
        Require(input.find(lot) != std::string::npos && !field.value().serial &&
                    !field.value().gtin && !field.value().expiry,
                [&] { return Quoted(input) + " typed by hand gives " + Quoted(lot); });
    }
}

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra::fuzz;
    if (size < 3) {
        return 0;
    }
    Gs1Reading reading;
    reading.separator = kSeparators[data[0] % kSeparators.size()];
    reading.today = Date{1990 + data[1] % 120, 1 + data[2] % 12, 1 + data[2] / 12 % 28};
    const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);

    const Outcome<Gs1Code> code = haldra::production::ParseGs1(input, reading);
    if (code.ok()) {
        CheckAccepted(input, code.value(), reading);
    } else {
        Require(!code.why().empty() && code.why().back() == '.',
                [&] { return Quoted(input) + " is refused with " + Quoted(code.why()); });
    }
    CheckLotField(input, reading);
    return 0;
}
