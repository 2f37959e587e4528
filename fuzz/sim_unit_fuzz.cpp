// The simulated unit fed a script of what may arrive on its line, one step
// per input line:
//   C<command>  the command, framed as the program frames it
//   R<bytes>    bytes as they come, frame or not
//   T<ms>       time passes
//   L<flags>    reply line faults from now on: g junk first, o over-long, n LF noise
//   U<flags>    a unit powered up afresh: u uncalibrated, a fault bits latched,
//               p no PLC function, s a surface-curing lamp
//   F<fault>    a command fault from now on: s silent, t "TON" unanswered,
//               r "RUN" answered Err, e<n> n intensity commands answered EXP,
//               d<ms> the shutter opens late, b<bits> status bits raised
//               a<ms> after the first "RUN", f<text> one forced reply,
//               n<name> a command not heard
// In C and R steps \xNN stands for any byte, LF included. The seeds and the
// dictionary in dict/ give the fuzzer the words of this script.
//
// Held against the program's side of the line: every frame the program
// builds comes out of the frame reader as it was built; every reply line the
// unit writes is one line that reads back, by the program's rules, as the
// text the unit meant. And no command may crash the unit, break its reply
// text over two lines or make it store more profile steps than it allows.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/reply_line.h"
#include "link/frame.h"
#include "sim/line_codec.h"
#include "sim/unit_model.h"

namespace haldra::fuzz {
namespace {

constexpr std::int64_t kLongestPauseMs = 100'000'000;  // more than a day

std::string Unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        const char* digits = text.data() + i + 2;
        if (text.substr(i, 2) == "\\x" && i + 4 <= text.size() &&
            std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2) {
            bytes.push_back(static_cast<char>(value));
            i += 3;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

class Line {
  public:
    void Step(std::string_view step) {
        if (step.empty()) {
            return;
        }
        const std::string_view rest = step.substr(1);
        switch (step.front()) {
            case 'C':
                SendFrame(Unescaped(rest));
                break;
            case 'R':
                Arrive(Unescaped(rest));
                break;
            case 'T':
                Wait(rest);
                break;
            case 'L':
                faults_ = {.garbage = Has(rest, 'g'),
                           .overlong = Has(rest, 'o'),
                           .lfNoise = Has(rest, 'n')};
                break;
            case 'U':
                unit_ = sim::UnitModel({.calibrated = !Has(rest, 'u'),
                                        .alarmBits = Has(rest, 'a') ? sim::kLatchedAlarmBits : 0,
                                        .standardLamp = !Has(rest, 's'),
                                        .plcFunction = !Has(rest, 'p')});
                break;
            case 'F':
                Fault(rest);
                break;
            default:
                break;
        }
    }

  private:
    static bool Has(std::string_view flags, char flag) {
        return flags.find(flag) != std::string_view::npos;
    }

    void SendFrame(const std::string& command) {
        link::FrameBytes frame{};
        const bool binary = link::BuildFrame(command, frame);
        const std::string wire(reinterpret_cast<const char*>(frame.data()),
                               link::FrameLength(frame, binary));
        // A command that would arrive as something else is never framed.
        if (link::CheckCommand(command) != link::CommandFault::None) {
            Require(wire.empty(), [&] {
                return "the refused command " + Quoted(command) + " went out as " + Quoted(wire);
            });
            return;
        }
        const auto frames = sim::FrameReader().Feed(wire);
        Require(frames.size() == 1 && frames[0].valid && frames[0].command == command, [&] {
            return "the frame " + Quoted(wire) + " of " + Quoted(command) +
                   " does not read back whole";
        });
        Arrive(wire);
    }

    void Arrive(std::string_view bytes) {
        for (const sim::ReceivedFrame& frame : reader_.Feed(bytes)) {
            Reply(frame.valid ? unit_.Respond(frame.command, nowMs_) : unit_.RespondToBadFrame(),
                  frame.command);
            Require(unit_.storedProfile().size() <= sim::kMaxProfileSteps, [&] {
                return "more profile steps stored than the unit holds after " +
                       Quoted(frame.command);
            });
        }
    }

    void Wait(std::string_view millis) {
        nowMs_ += std::clamp<std::int64_t>(Number(millis), 0, kLongestPauseMs);
    }

    static std::int64_t Number(std::string_view text) {
        std::int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }

    void Fault(std::string_view fault) {
        if (fault.empty()) {
            return;
        }
        sim::CommandFaults& faults = unit_.faults();
        const std::string_view value = fault.substr(1);
        const int number = static_cast<int>(std::clamp<std::int64_t>(Number(value), 0, kLongestPauseMs));
        switch (fault.front()) {
            case 's': faults.silentAll = true; break;
            case 't': faults.tonSilent = true; break;
            case 'r': faults.runErr = true; break;
            case 'e': faults.intensityExpCount = number; break;
            case 'd': faults.shutterDelayMs = number; break;
            case 'b':
                // As the program's option allows: latched bits, or the lamp going out.
                faults.runFaultBits = number & (sim::kLatchedAlarmBits | sim::status::LampOn);
                break;
            case 'a': faults.runFaultAfterMs = number; break;
            case 'f':
                // A forced reply is the operator's text; one that holds a line
                // break or a zero byte cannot read back as it was given.
                faults.forcedReply = std::string(
                    value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3))));
                faults.forcedReplyCount = 1;
                break;
            case 'n': faults.silentCommands.emplace_back(value); break;
            default: break;
        }
    }

    void Reply(const std::optional<std::string>& text, std::string_view command) {
        if (!text) {
            return;
        }
        Require(text->find_first_of("\r\n") == std::string::npos, [&] {
            return "the reply " + Quoted(*text) + " to " + Quoted(command) + " breaks the line";
        });
        const std::string line = sim::EncodeReply(*text, faults_);
        const auto read = FirstReplyLine(line);
        Require(read && line.find_first_not_of('\n', read->consumed) == std::string::npos,
                [&] { return "the reply line " + Quoted(line) + " is not one line"; });
        if (faults_.garbage) {
            Require(link::ClassifyText(read->text) == link::StatusData,
                    [&] { return "junk in front of " + Quoted(line) + " passes for a keyword"; });
            return;
        }
        const std::string meant = text->substr(0, link::kMaxReplyChars - 2);
        Require(read->text.starts_with(meant) && (faults_.overlong || read->text == meant), [&] {
            return "the reply line " + Quoted(line) + " reads as " + Quoted(read->text) +
                   ", meant " + Quoted(*text);
        });
    }

    sim::UnitModel unit_;
    sim::FrameReader reader_;
    sim::LineFaults faults_;
    std::int64_t nowMs_ = 0;
};

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view script(reinterpret_cast<const char*>(data), size);
    haldra::fuzz::Line line;
    while (!script.empty()) {
        const auto end = std::min(script.find('\n'), script.size());
        line.Step(script.substr(0, end));
        script.remove_prefix(std::min(end + 1, script.size()));
    }
    return 0;
}
