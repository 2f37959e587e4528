// The profile run on a manual clock, fed a script of what the operator does
// and of how the unit answers, and held to the run's safety rules after every
// tick and every action. The script is words between blanks; '#' starts a
// comment to the end of its line.
//
//   The table, as Start and Continue take it (an edit lands at once; the
//   run works on the copy it was given):
//     m<1|2|3>                     mode: level, power, irradiance
//     c<n>                         cycles, 1 to 3
//     s<exp>/<dwell>/<intensity>   a step appended: tenths of a second (5 to
//                                  100), and whole percent or hundredths of
//                                  W or W/cm² (not checked: a loaded value may
//                                  be out of range)
//     e<row>/<exp>/<dwell>/<int>   a row (from 0) replaced; the next row appends
//     x<row>                       a row taken out
//     o<hundredths>                the maximum output (default 10.00)
//   The operator:
//     G Start, S Stop, K Continue, A Close Window or the program's end
//     (Abandon; the script ends there), t<n> n ticks of the 20 ms timer,
//     W ticks until the run has ended.
//   The unit:
//     r<command><answer>[<ms>][w<word>]  how the next such command is met:
//         command  i intensity, t "STM", u "RUN", g "GUS", c "CLS", a "CLR"
//         answer   r Received, x EXP, e Err, v Invalid, n Need CAL, d data,
//                  l no answer and not heard, h no answer though heard
//         ms       how late the answer comes (up to 1100)
//         word     for d to "GUS": the status word (the shutter bit aside)
//     uo<ms> / uo-      the shutter opens this long after an accepted RUN / never
//     uc<ms> / uc- / uc it closes by itself this long after opening / never /
//                       after its "STM" time (the default)
//     uw<word>          the status word from now on (default 82: lamp on,
//                       warm, calibrated)
//     ud<ms>            every answer this late from now on
//     ux                the link goes dead and stays dead
// When the script ends, the run is ticked until it ends (the whole input is
// held to 40000 ticks). A run that ended with "no response" ends the script
// too: the window closes itself then, so nothing can start another run on a
// unit that may still be exposing.
//
// The unit is physical. It acts on a command at the moment it hears it and
// its answer comes the given time later (the clock moves inside the
// exchange). A command whose answer was lost may have been heard or not; the
// script says which, and a dead link hears nothing and takes 1 s an exchange.
// "RUN" starts an exposure only when it was answered Received or heard without
// an answer; "CLS" heard shuts the shutter and ends the exposure whatever the
// answer says; "STM" heard and not refused sets the unit's own exposure time;
// "CLR" heard clears the alarm and exposure fault bits. The shutter bit of
// every status word is the shutter as it is when "GUS" is heard: a status
// word never lies about it.
//
// The rules:
//  1. When the run says it ended (RunEnded) or is abandoned while running,
//     the unit's exposure is over (shutter shut and none waiting to open),
//     or the last of "RUN" and "CLS" sent was "CLS", it went unanswered, and
//     the operator was told twice over: an error message after that "CLS"
//     naming the shutter as maybe open, and RunEnded with noResponse, which
//     closes the window. So the run sends "CLS" whenever it gives up while
//     the unit may be exposing, after a lost poll, a lost "CLR" or a lost
//     "RUN" answer too. Abandon ends without a word: its "CLS" may go
//     unanswered.
//  2. No "RUN" from a Stop until the next Start or Continue; nothing at all
//     is sent once the run has ended; no "RUN" while the unit's exposure runs
//     (shutter open or an accepted "RUN" still to open it).
//  3. A Stop while the run runs has ended it by the end of the next tick. The
//     run then ends terminated with Continue offered; failed without it when
//     the run had failed before (an exposure ended by a unit fault or a lost
//     link, an error message) or the Stop's own "CLS" went unanswered (then
//     with noResponse); completed only when it had shown 0 cycles left before
//     the Stop. At every end Continue is offered exactly when the run ended
//     terminated, a run ends terminated only after a Stop and completed only
//     after showing 0 cycles left, and a run that failed ends failed.
//  4. The cycles left shown stay within 0 and the cycles at Start, through
//     every Continue. (They may grow by one: Stop shows the interrupted cycle
//     as done, and a step that fails after Continue gives it back.)
//  5. The record: ShutterSeenOpen only right after a poll since that
//     exposure's "RUN" answered with the shutter open, and never once a
//     poll has shown it shut again; ExposureEnded(Completed) only
//     after ShutterSeenOpen, after a later poll showed the shutter shut, and
//     when the unit's shutter did open after that "RUN".
//  6. Polls start at least 25 ms apart, the final poll of a failed run
//     excepted (it comes at the next tick, outside any phase). After "EXP"
//     to a set-up command, the next set-up send waits 100 ms from that
//     answer unless the operator acted meanwhile; a set-up command is sent
//     at most eight times in a row.
// A broken rule aborts with the rule and the account of everything sent,
// answered and said so far. HALDRA_FUZZ_TRACE=1 prints the account of a run
// that keeps every rule too.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "link/commands.h"
#include "link/frame.h"
#include "platform/clock/clock.h"
#include "profiles/profile.h"
#include "profiles/run_engine.h"
#include "profiles/run_graph.h"
#include "profiles/run_graph_drawing.h"

namespace haldra::fuzz {
namespace {

using profiles::ExposureEnd;
using profiles::IntensityMode;
using profiles::Profile;
using profiles::ProfileStep;
using profiles::RunMessage;
using profiles::RunOutcome;
namespace status = link::cmd::status;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr int kTickMs = 20;
constexpr int kTickBudget = 40'000;
constexpr int kLatestAnswerMs = 1100;
constexpr int kDeadLinkMs = 1000;
constexpr int kPollSpacingMs = 25;
constexpr int kExpWaitMs = 100;
constexpr int kMaxSends = 8;
constexpr int kHealthyWord = status::LampOn | status::LampWarm | status::Calibrated;
constexpr std::size_t kAccountLines = 400;

std::int64_t Later(std::int64_t at, std::int64_t ms) {
    return at >= kNever - ms ? kNever : at + ms;
}

enum class Cmd : std::uint8_t { Intensity, ExposureTime, Run, Status, CloseShutter, ClearAlarm };
constexpr std::size_t kCommandKinds = 6;

bool IsSetUp(Cmd cmd) {
    return cmd == Cmd::Intensity || cmd == Cmd::ExposureTime;
}

enum class Answer : std::uint8_t { Received, Exp, Err, Invalid, NeedCal, Data, Lost, HeardLost };

link::ExchangeStatus StatusOf(Answer answer) {
    switch (answer) {
        case Answer::Received:
            return link::StatusReceived;
        case Answer::Exp:
            return link::StatusExp;
        case Answer::Err:
            return link::StatusErr;
        case Answer::Invalid:
            return link::StatusInvalid;
        case Answer::NeedCal:
            return link::StatusNeedCal;
        case Answer::Data:
            return link::StatusData;
        case Answer::Lost:
        case Answer::HeardLost:
            break;
    }
    return link::StatusNoResponse;
}

struct Reply {
    Answer answer = Answer::Received;
    std::optional<int> delayMs;
    std::optional<int> word;
};

// The unit's shutter and the exposure the last "RUN" it heard started.
struct Shutter {
    std::int64_t openDelayMs = 0;              // kNever: it never opens
    std::optional<std::int64_t> closeAfterMs;  // none: its "STM" time
    std::int32_t stmTenths = 50;

    bool started = false;
    std::int64_t runAt = 0, openAt = kNever, closeAt = kNever, cutAt = kNever;

    std::int64_t EndsAt() const { return std::min(closeAt, cutAt); }
    // The exposure runs: the shutter is open or an accepted "RUN" is still
    // to open it.
    bool Running(std::int64_t now) const { return started && now < EndsAt(); }
    bool Open(std::int64_t now) const { return Running(now) && now >= openAt; }
    bool Opened(std::int64_t now) const { return started && openAt <= now && openAt < EndsAt(); }
    void Start(std::int64_t now) {
        started = true;
        runAt = now;
        openAt = Later(now, openDelayMs);
        closeAt = Later(openAt, closeAfterMs.value_or(std::int64_t{stmTenths} * 100));
        cutAt = kNever;
    }
    void Shut(std::int64_t now) {
        if (started) {
            cutAt = std::min(cutAt, now);
        }
    }
};

// Placeholders for the graph: the run draws, nothing here looks.
class NoGraph final : public profiles::RunGraph {
  public:
    void Clear() override {}
    void SetAxisCaptions(const std::string&, const std::string&) override {}
    void SetRanges(double, double) override {}
    void AddPoint(double, double) override {}
};

std::string Ms(std::int64_t at) {
    return at == kNever ? std::string("never") : std::to_string(at) + " ms";
}

std::string WordText(int word) {
    static constexpr std::pair<int, const char*> kBits[] = {
        {status::Alarm, "alarm"},
        {status::LampOn, "lamp on"},
        {status::ShutterOpen, "shutter open"},
        {status::HomingError, "homing error"},
        {status::LampWarm, "warm"},
        {status::Calibrated, "calibrated"},
        {status::ExposureFault, "exposure fault"},
    };
    std::string text = std::to_string(word) + " (";
    bool first = true;
    for (const auto& [bit, name] : kBits) {
        if ((word & bit) != 0) {
            text += first ? "" : ", ";
            text += name;
            first = false;
        }
    }
    if ((word & status::LampOn) == 0) {
        text += first ? "lamp out" : ", lamp out";
    }
    return text + ")";
}

const char* OutcomeText(RunOutcome outcome) {
    switch (outcome) {
        case profiles::RunCompleted:
            return "completed";
        case profiles::RunFailed:
            return "failed";
        case profiles::RunTerminated:
            return "terminated";
    }
    return "?";
}

const char* EndText(ExposureEnd end) {
    switch (end) {
        case ExposureEnd::Completed:
            return "completed";
        case ExposureEnd::Stopped:
            return "stopped";
        case ExposureEnd::UnitFault:
            return "unit fault";
        case ExposureEnd::NeverOpened:
            return "never opened";
        case ExposureEnd::LinkLost:
            return "link lost";
        case ExposureEnd::Abandoned:
            return "abandoned";
    }
    return "?";
}

std::string ProfileText(const Profile& profile, double maxOutput) {
    using namespace profiles::field;
    char maximum[32];
    std::snprintf(maximum, sizeof maximum, "%.2f", maxOutput);
    std::string text = std::string(IntensityName(profile.mode)) + ", " +
                       std::to_string(profile.cycles) + " cycles, maximum " + maximum + ":";
    for (const ProfileStep& step : profile.steps) {
        text += " " + FormatSeconds(step.exposureTenths) + "/" + FormatSeconds(step.dwellTenths) +
                "/" + FormatIntensity(profile.mode, step.intensity);
    }
    return text;
}

// One line of the account: an exchange, kept in numbers because there are
// thousands of polls, or something said.
struct Entry {
    std::int64_t at = 0;
    bool exchange = false;
    Cmd cmd = Cmd::Status;
    IntensityMode mode = profiles::IntensityLevel;
    std::int32_t arg = 0;
    Answer answer = Answer::Received;
    bool dead = false;
    int delayMs = 0;
    int word = 0;
    bool started = false;  // "RUN" that started an exposure
    bool shut = false;     // "CLS" that shut a running exposure
    std::int64_t openAt = 0, closeAt = 0;
    std::string text;
};

std::string CommandText(const Entry& e) {
    switch (e.cmd) {
        case Cmd::Intensity: {
            const double value = profiles::field::IntensityValue(e.mode, e.arg);
            switch (e.mode) {
                case profiles::IntensityLevel:
                    return link::cmd::SetIrisLevel(e.arg);
                case profiles::IntensityPower:
                    return link::cmd::SetPowerSetpoint(value);
                case profiles::IntensityIrradiance:
                    break;
            }
            return link::cmd::SetIrradianceSetpoint(value);
        }
        case Cmd::ExposureTime:
            return link::cmd::SetExposureTime(e.arg);
        case Cmd::Run:
            return "RUN";
        case Cmd::Status:
            return "GUS";
        case Cmd::CloseShutter:
            return "CLS";
        case Cmd::ClearAlarm:
            return "CLR";
    }
    return "?";
}

std::string AnswerText(const Entry& e) {
    std::string text;
    switch (e.answer) {
        case Answer::Received:
            text = "Received";
            break;
        case Answer::Exp:
            text = "EXP";
            break;
        case Answer::Err:
            text = "Err";
            break;
        case Answer::Invalid:
            text = "Invalid";
            break;
        case Answer::NeedCal:
            text = "Need CAL";
            break;
        case Answer::Data:
            text = e.cmd == Cmd::Status ? WordText(e.word) : "a number";
            break;
        case Answer::Lost:
            text = e.dead ? "no answer, the link is dead" : "no answer, not heard";
            break;
        case Answer::HeardLost:
            text = "no answer, though heard";
            break;
    }
    if (e.delayMs > 0) {
        text += ", " + std::to_string(e.delayMs) + " ms late";
    }
    if (e.started) {
        text += "; the unit's shutter opens at " + Ms(e.openAt) + ", closes at " + Ms(e.closeAt);
    }
    if (e.shut) {
        text += "; the unit's shutter shuts";
    }
    return text;
}

class Bench final : profiles::RunUnit, profiles::RunObserver, profiles::RunRecord {
  public:
    Bench() : drawing_(graph_), engine_(*this, *this, drawing_, clock_) { engine_.SetRecord(this); }

    void Play(std::string_view script) {
        while (!script.empty() && !over_) {
            const std::size_t end = std::min(script.find('\n'), script.size());
            std::string_view line = script.substr(0, end);
            line = line.substr(0, std::min(line.find('#'), line.size()));
            script.remove_prefix(std::min(end + 1, script.size()));
            while (!line.empty() && !over_) {
                const std::size_t start = line.find_first_not_of(" \t\r");
                if (start == std::string_view::npos) {
                    break;
                }
                line.remove_prefix(start);
                const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
                Do(line.substr(0, stop));
                line.remove_prefix(stop);
            }
        }
        TickUntilEnded();
    }

    std::string Account() const {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < log_.size(); ++i) {
            const Entry& e = log_[i];
            if (!e.exchange) {
                lines.push_back(Line(e.at, e.text));
                continue;
            }
            // A row of polls answered alike reads as one line.
            std::size_t last = i;
            while (e.cmd == Cmd::Status && last + 1 < log_.size() && Alike(e, log_[last + 1])) {
                ++last;
            }
            if (last == i) {
                lines.push_back(Line(e.at, "  " + CommandText(e) + " -> " + AnswerText(e)));
            } else {
                lines.push_back(Line(e.at, "  GUS x" + std::to_string(last - i + 1) + " to " +
                                               Ms(log_[last].at) + " -> " + AnswerText(e)));
            }
            i = last;
        }
        std::string text;
        if (lines.size() > kAccountLines) {
            text += "  (" + std::to_string(lines.size() - kAccountLines) + " earlier lines)\n";
            lines.erase(lines.begin(), lines.end() - kAccountLines);
        }
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }

  private:
    enum class Op : std::uint8_t { Tick, Start, Stop, Continue, Abandon };

    // --- The script --------------------------------------------------------

    static std::optional<std::int64_t> TakeNumber(std::string_view& text) {
        std::int64_t value = 0;
        std::size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 1'000'000'000);
        }
        if (i == 0) {
            return std::nullopt;
        }
        text.remove_prefix(i);
        return value;
    }

    // Numbers apart by '/', each clamped; a missing one keeps its default.
    static std::vector<std::int64_t> Numbers(std::string_view text,
                                             std::vector<std::int64_t> values) {
        for (std::int64_t& value : values) {
            if (const auto number = TakeNumber(text)) {
                value = *number;
            }
            if (text.empty() || text.front() != '/') {
                break;
            }
            text.remove_prefix(1);
        }
        return values;
    }

    static ProfileStep StepFrom(std::int64_t exposure, std::int64_t dwell, std::int64_t intensity) {
        return {static_cast<std::int32_t>(std::clamp<std::int64_t>(exposure, 5, 100)),
                static_cast<std::int32_t>(std::clamp<std::int64_t>(dwell, 5, 100)),
                static_cast<std::int32_t>(std::clamp<std::int64_t>(intensity, 0, 100'000))};
    }

    void Do(std::string_view word) {
        const char op = word.front();
        std::string_view rest = word.substr(1);
        switch (op) {
            case 'm':
                if (const auto mode = TakeNumber(rest); mode && *mode >= 1 && *mode <= 3) {
                    table_.mode = static_cast<IntensityMode>(*mode);
                }
                break;
            case 'c':
                if (const auto cycles = TakeNumber(rest)) {
                    table_.cycles =
                        static_cast<std::int32_t>(std::clamp<std::int64_t>(*cycles, 1, 3));
                }
                break;
            case 's':
                if (table_.steps.size() < profiles::kMaxSteps) {
                    const auto v = Numbers(rest, {20, 10, 50});
                    table_.steps.push_back(StepFrom(v[0], v[1], v[2]));
                }
                break;
            case 'e': {
                const auto v = Numbers(rest, {0, 20, 10, 50});
                const auto row = static_cast<std::size_t>(v[0]);
                if (row < table_.steps.size()) {
                    table_.steps[row] = StepFrom(v[1], v[2], v[3]);
                } else if (row == table_.steps.size() && row < profiles::kMaxSteps) {
                    table_.steps.push_back(StepFrom(v[1], v[2], v[3]));
                }
                break;
            }
            case 'x':
                if (const auto row = TakeNumber(rest);
                    row && static_cast<std::size_t>(*row) < table_.steps.size()) {
                    table_.steps.erase(table_.steps.begin() + *row);
                }
                break;
            case 'o':
                if (const auto output = TakeNumber(rest)) {
                    maxOutput_ =
                        static_cast<double>(std::clamp<std::int64_t>(*output, 25, 100'000)) / 100;
                }
                break;
            case 'G':
                Say("Start: " + ProfileText(table_, maxOutput_));
                Call(Op::Start, [&] { engine_.Start(table_, maxOutput_); });
                break;
            case 'S':
                Say("Stop");
                Call(Op::Stop, [&] { engine_.Stop(); });
                break;
            case 'K':
                Say("Continue: " + ProfileText(table_, maxOutput_));
                Call(Op::Continue, [&] { engine_.Continue(table_, maxOutput_); });
                break;
            case 'A':
                Say("Close Window (Abandon)");
                Call(Op::Abandon, [&] { engine_.Abandon(); });
                over_ = true;
                break;
            case 't': {
                const auto ticks = TakeNumber(rest).value_or(1);
                for (std::int64_t i = 0; i < ticks && ticks_ < kTickBudget && !over_; ++i) {
                    Tick();
                }
                break;
            }
            case 'W':
                TickUntilEnded();
                break;
            case 'r':
                QueueReply(rest);
                break;
            case 'u':
                SetUnit(rest);
                break;
            default:
                break;
        }
    }

    void QueueReply(std::string_view text) {
        // In the order of Cmd and of Answer.
        static constexpr std::string_view kCommands = "itugca";
        static constexpr std::string_view kAnswers = "rxevndlh";
        if (text.size() < 2) {
            return;
        }
        const std::size_t command = kCommands.find(text[0]);
        const std::size_t answer = kAnswers.find(text[1]);
        if (command == std::string_view::npos || answer == std::string_view::npos) {
            return;
        }
        text.remove_prefix(2);
        Reply reply{static_cast<Answer>(answer), std::nullopt, std::nullopt};
        if (const auto delay = TakeNumber(text)) {
            reply.delayMs = static_cast<int>(std::min<std::int64_t>(*delay, kLatestAnswerMs));
        }
        if (!text.empty() && text.front() == 'w') {
            text.remove_prefix(1);
            if (const auto word = TakeNumber(text)) {
                reply.word = static_cast<int>(*word & 0xFF);
            }
        }
        replies_[command].push_back(reply);
    }

    void SetUnit(std::string_view text) {
        if (text.empty()) {
            return;
        }
        const char what = text.front();
        text.remove_prefix(1);
        const bool never = !text.empty() && text.front() == '-';
        const auto number = TakeNumber(text);
        switch (what) {
            case 'o':
                shutter_.openDelayMs =
                    never ? kNever : std::min<std::int64_t>(number.value_or(0), 100'000);
                Say(never ? std::string("unit: the shutter never opens after RUN")
                          : "unit: the shutter opens " + Ms(shutter_.openDelayMs) + " after RUN");
                break;
            case 'c':
                shutter_.closeAfterMs.reset();
                if (never) {
                    shutter_.closeAfterMs = kNever;
                } else if (number) {
                    shutter_.closeAfterMs = std::min<std::int64_t>(*number, 100'000);
                }
                Say("unit: the shutter closes by itself " +
                    (!shutter_.closeAfterMs ? std::string("after its STM time")
                     : *shutter_.closeAfterMs == kNever
                         ? std::string("never")
                         : Ms(*shutter_.closeAfterMs) + " after opening"));
                break;
            case 'w':
                word_ = static_cast<int>(number.value_or(kHealthyWord) & 0xFF);
                Say("unit: status word " + WordText(word_ & ~status::ShutterOpen) + " from now on");
                break;
            case 'd':
                delayMs_ =
                    static_cast<int>(std::min<std::int64_t>(number.value_or(0), kLatestAnswerMs));
                Say("unit: every answer " + std::to_string(delayMs_) + " ms late from now on");
                break;
            case 'x':
                dead_ = true;
                Say("unit: the link is dead from now on");
                break;
            default:
                break;
        }
    }

    // --- Operator calls and ticks -----------------------------------------

    void Tick() {
        ++ticks_;
        clock_.Advance(kTickMs);
        Call(Op::Tick, [&] { engine_.Tick(); });
    }

    void TickUntilEnded() {
        while (engine_.running() && ticks_ < kTickBudget && !over_) {
            Tick();
        }
    }

    template <typename Act>
    void Call(Op op, Act&& act) {
        op_ = op;
        endedInCall_.reset();
        const bool wasRunning = engine_.running();
        if (op != Op::Tick) {
            // The operator acted: a wait for a busy unit may end early.
            lastSetUp_.reset();
            expAnsweredAt_.reset();
        }
        if (op == Op::Stop) {
            runBarred_ = true;
            if (wasRunning && segmentActive_) {
                stopped_ = true;
                stopTicks_ = 0;
                stoppedAfterLastCycle_ = shownInSegment_ == 0;
            }
        }
        act();
        AfterCall(op, wasRunning);
    }

    void AfterCall(Op op, bool wasRunning) {
        if (shortPoll_) {
            Fail("polls " + std::to_string(shortPoll_->second) + " ms apart, at " +
                 Ms(shortPoll_->first) + ": they keep 25 ms between them\n" + Account());
        }
        if (op == Op::Abandon && wasRunning) {
            EndSafe(false, true);
            Check(!engine_.running(), "the run still runs after Abandon");
            segmentActive_ = false;
        }
        if (endedInCall_) {
            Check(!engine_.running(), "the run said it ended but still runs");
            Check(engine_.canContinue() == (*endedInCall_ == profiles::RunTerminated), [&] {
                return std::string("the run ended ") + OutcomeText(*endedInCall_) +
                       (engine_.canContinue() ? " and offers Continue" : " and offers no Continue");
            });
        }
        if (segmentActive_ && !engine_.running()) {
            Fail("the run stopped running without saying it ended\n" + Account());
        }
        if (stopTicks_) {
            if (op == Op::Tick) {
                ++*stopTicks_;
            }
            Check(!engine_.running() || *stopTicks_ < 1,
                  "the run still runs a whole tick after Stop");
        }
        if (!engine_.running()) {
            idle_ = true;
        }
    }

    // --- The unit ---------------------------------------------------------

    link::ExchangeStatus SetIntensity(IntensityMode mode, std::int32_t intensity) override {
        return Exchange(Cmd::Intensity, mode, intensity, nullptr);
    }
    link::ExchangeStatus SetExposureTime(std::int32_t tenths) override {
        return Exchange(Cmd::ExposureTime, profiles::IntensityLevel, tenths, nullptr);
    }
    link::ExchangeStatus Run() override {
        return Exchange(Cmd::Run, profiles::IntensityLevel, 0, nullptr);
    }
    link::ExchangeStatus Status(int& word) override {
        return Exchange(Cmd::Status, profiles::IntensityLevel, 0, &word);
    }
    link::ExchangeStatus CloseShutter() override {
        return Exchange(Cmd::CloseShutter, profiles::IntensityLevel, 0, nullptr);
    }
    link::ExchangeStatus ClearAlarm() override {
        return Exchange(Cmd::ClearAlarm, profiles::IntensityLevel, 0, nullptr);
    }

    Reply NextReply(Cmd cmd) {
        if (dead_) {
            return {Answer::Lost, kDeadLinkMs, std::nullopt};
        }
        auto& queue = replies_[static_cast<std::size_t>(cmd)];
        if (queue.empty()) {
            return {cmd == Cmd::Status ? Answer::Data : Answer::Received, std::nullopt,
                    std::nullopt};
        }
        const Reply reply = queue.front();
        queue.pop_front();
        return reply;
    }

    link::ExchangeStatus Exchange(Cmd cmd, IntensityMode mode, std::int32_t arg, int* word) {
        const std::int64_t at = clock_.MillisSinceStart();
        const Shutter before = shutter_;
        const bool wasRunning = before.Running(at);
        const Reply reply = NextReply(cmd);
        const bool heard = reply.answer != Answer::Lost;
        const bool answered = heard && reply.answer != Answer::HeardLost;
        const auto result = StatusOf(reply.answer);

        Entry e;
        e.at = at;
        e.exchange = true;
        e.cmd = cmd;
        e.mode = mode;
        e.arg = arg;
        e.answer = reply.answer;
        e.dead = dead_;
        e.delayMs = reply.delayMs.value_or(dead_ ? kDeadLinkMs : delayMs_);

        if (heard) {
            switch (cmd) {
                case Cmd::Run:
                    if (reply.answer == Answer::Received || reply.answer == Answer::HeardLost) {
                        shutter_.Start(at);
                        e.started = true;
                        e.openAt = shutter_.openAt;
                        e.closeAt = shutter_.closeAt;
                    }
                    break;
                case Cmd::CloseShutter:
                    e.shut = wasRunning;
                    shutter_.Shut(at);
                    break;
                case Cmd::ExposureTime:
                    if (reply.answer == Answer::Received || reply.answer == Answer::HeardLost) {
                        shutter_.stmTenths = arg;
                    }
                    break;
                case Cmd::ClearAlarm:
                    word_ &= ~(status::Alarm | status::ExposureFault);
                    break;
                case Cmd::Intensity:
                case Cmd::Status:
                    break;
            }
        }
        if (cmd == Cmd::Status && result == link::StatusData) {
            e.word = (reply.word.value_or(word_) & ~status::ShutterOpen) |
                     (shutter_.Open(at) ? status::ShutterOpen : 0);
            *word = e.word;
        }
        log_.push_back(e);

        // What was sent, held to the rules before the answer counts.
        Check(!idle_, [&] { return "the run had ended, yet " + CommandText(e) + " went out"; });
        if (cmd == Cmd::Run) {
            Check(!runBarred_, "RUN after Stop, before any Continue");
            Check(!wasRunning, [&] {
                return "RUN while the unit's exposure from the RUN at " + Ms(before.runAt) +
                       " still runs (shutter " +
                       (before.Open(at) ? std::string("open") : "to open at " + Ms(before.openAt)) +
                       "): two exposures at once";
            });
            lastShutterCmd_ = Cmd::Run;
            pollSawOpenSinceRun_ = false;
        }
        if (cmd == Cmd::CloseShutter) {
            lastShutterCmd_ = Cmd::CloseShutter;
            warnedAfterLostClose_ = false;
        }
        if (cmd == Cmd::Status) {
            if (lastPollAt_ && at - *lastPollAt_ < kPollSpacingMs && !shortPoll_) {
                shortPoll_ = {at, at - *lastPollAt_};
            }
            lastPollAt_ = at;
        }
        if (IsSetUp(cmd)) {
            if (expAnsweredAt_) {
                Check(at - *expAnsweredAt_ >= kExpWaitMs, [&] {
                    return CommandText(e) + " " + std::to_string(at - *expAnsweredAt_) +
                           " ms after EXP: a busy unit is asked again 100 ms later";
                });
            }
            const std::tuple<Cmd, IntensityMode, std::int32_t> key{cmd, mode, arg};
            sameSends_ = lastSetUp_ == key ? sameSends_ + 1 : 1;
            lastSetUp_ = key;
            Check(sameSends_ <= kMaxSends,
                  [&] { return CommandText(e) + " sent more than eight times in a row"; });
        } else {
            lastSetUp_.reset();
            expAnsweredAt_.reset();
        }

        clock_.Advance(e.delayMs);

        if (!answered && op_ == Op::Stop) {
            unansweredInStop_ = true;
        }
        if (IsSetUp(cmd)) {
            expAnsweredAt_.reset();
            if (result == link::StatusExp) {
                expAnsweredAt_ = clock_.MillisSinceStart();
            }
        }
        if (cmd == Cmd::Status && result == link::StatusData) {
            lastPollSawOpen_ = (e.word & status::ShutterOpen) != 0;
            if (lastPollSawOpen_) {
                pollSawOpenSinceRun_ = true;
            } else if (seenOpen_) {
                closedAfterSeenOpen_ = true;
            }
        }
        lastCmd_ = cmd;
        lastResult_ = result;
        return result;
    }

    // --- What the run says ------------------------------------------------

    void ShowStepLamp(int, profiles::StepLamp) override {}

    void ShowCyclesLeft(std::int32_t cycles) override {
        Say("cycles left shown: " + std::to_string(cycles));
        Check(cycles >= 0 && cycles <= planned_, [&] {
            return "cycles left shown as " + std::to_string(cycles) + " of " +
                   std::to_string(planned_);
        });
        shownInSegment_ = cycles;
    }

    void ShowMessage(const RunMessage& message) override {
        Say("message: \"" + message.text + "\" (" + message.caption + ")");
        if (message.caption == "Error") {
            Failed("the message \"" + message.text + "\"");
            warnedAfterLostClose_ = warnedAfterLostClose_ || TellsShutterOpen(message.text);
        }
    }

    void RunEnded(RunOutcome outcome, bool noResponse) override {
        Say(std::string("run ended: ") + OutcomeText(outcome) +
            (noResponse ? ", no response" : ""));
        Check(segmentActive_, "the run said it ended twice");
        EndSafe(noResponse, false);
        Check(outcome != profiles::RunTerminated || stopped_,
              "the run ended terminated with no Stop");
        Check(!failedBecause_ || outcome == profiles::RunFailed, [&] {
            return "the run had failed (" + *failedBecause_ + ") but ended " +
                   OutcomeText(outcome) +
                   (stopped_ ? " after Stop, which offers Continue on a failed run" : "");
        });
        if (stopped_ && unansweredInStop_) {
            Check(outcome == profiles::RunFailed && noResponse,
                  "the Stop's CLS went unanswered, yet the run did not end failed for no response");
        } else if (stopped_ && !failedBecause_) {
            Check(outcome == profiles::RunTerminated ||
                      (outcome == profiles::RunCompleted && stoppedAfterLastCycle_),
                  [&] { return std::string("Stop ended the run ") + OutcomeText(outcome); });
        }
        Check(outcome != profiles::RunCompleted || shownInSegment_ == 0,
              "the run ended completed without showing 0 cycles left");
        segmentActive_ = false;
        endedInCall_ = outcome;
        stopTicks_.reset();
        if (outcome == profiles::RunFailed) {
            shortPoll_.reset();  // the last word of a failed run: outside any phase
        }
        if (noResponse) {
            over_ = true;  // the window closes itself
        }
    }

    void RunBegan(const Profile& profile, std::int32_t cycles, double, bool continued) override {
        Say(std::string(continued ? "run continued" : "run began") + " with " +
            std::to_string(cycles) + " cycles to run");
        if (!continued) {
            planned_ = profile.cycles;
        }
        Check(cycles >= 1 && cycles <= planned_, [&] {
            return "a run of " + std::to_string(cycles) + " cycles, of " +
                   std::to_string(planned_) + " started";
        });
        segmentActive_ = true;
        idle_ = false;
        runBarred_ = false;
        stopped_ = false;
        stopTicks_.reset();
        unansweredInStop_ = false;
        stoppedAfterLastCycle_ = false;
        failedBecause_.reset();
        shownInSegment_.reset();
        exposureOpen_ = false;
    }

    void ExposureBegan(int step, std::int32_t cycle, std::int32_t tenths) override {
        Say("record: exposure of step " + std::to_string(step) + " in cycle " +
            std::to_string(cycle) + " began, " + profiles::field::FormatSeconds(tenths) + " s");
        Check(lastCmd_ == Cmd::Run && lastResult_ == link::StatusReceived,
              "an exposure began without a RUN the unit took");
        Check(!exposureOpen_, "an exposure began while another was open");
        exposureOpen_ = true;
        exposureRunAt_ = shutter_.runAt;
        seenOpen_ = false;
        closedAfterSeenOpen_ = false;
    }

    void ShutterSeenOpen() override {
        Say("record: shutter seen open");
        Check(exposureOpen_, "the shutter seen open outside an exposure");
        Check(pollSawOpenSinceRun_ && lastPollSawOpen_,
              "the run says it saw the shutter open, but the last poll since the step's RUN "
              "did not show it open");
        Check(!closedAfterSeenOpen_, "the shutter seen open again after a poll showed it shut");
        seenOpen_ = true;
    }

    void ExposureEnded(ExposureEnd end, std::optional<int> word) override {
        Say(std::string("record: exposure ended, ") + EndText(end) +
            (word ? ", status " + WordText(*word) : std::string()));
        Check(exposureOpen_, "an exposure ended that had not begun");
        if (end == ExposureEnd::Completed) {
            const std::int64_t now = clock_.MillisSinceStart();
            Check(seenOpen_, "an exposure completed without the shutter seen open");
            Check(shutter_.started && shutter_.runAt == exposureRunAt_ && shutter_.Opened(now),
                  [&] {
                      return "an exposure completed, but the unit's shutter never opened after "
                             "the RUN at " +
                             Ms(exposureRunAt_);
                  });
            Check(closedAfterSeenOpen_,
                  "an exposure completed without a poll showing the shutter shut after it");
        }
        if (end == ExposureEnd::UnitFault || end == ExposureEnd::NeverOpened ||
            end == ExposureEnd::LinkLost) {
            Failed(std::string("an exposure ended for ") + EndText(end));
        }
        exposureOpen_ = false;
    }

    void RunEnded(RunOutcome, bool, std::int32_t, std::optional<int>) override {}

    void RunAbandoned() override { Say("record: run abandoned"); }

    // --- Rules ------------------------------------------------------------

    // The run has ended: the unit must not be left exposing unless a "CLS"
    // was the last word to its shutter, and a lost one was owned up to.
    void EndSafe(bool told, bool abandoned) {
        const std::int64_t now = clock_.MillisSinceStart();
        if (!shutter_.Running(now)) {
            return;
        }
        const std::string state =
            "the unit's exposure from the RUN at " + Ms(shutter_.runAt) + " still runs (shutter " +
            (shutter_.Open(now) ? "open" : "to open at " + Ms(shutter_.openAt)) +
            ", closing by itself at " + Ms(shutter_.closeAt) + ")";
        Check(lastShutterCmd_ == Cmd::CloseShutter, [&] {
            return std::string(abandoned ? "abandoned" : "the run ended") + " while " + state +
                   " and no CLS went out after that RUN";
        });
        if (abandoned) {
            return;
        }
        Check(told, [&] {
            return "the run ended while " + state +
                   "; its CLS went unanswered and the run did not say so (noResponse false)";
        });
        Check(warnedAfterLostClose_, [&] {
            return "the run ended while " + state +
                   "; its CLS went unanswered and no message said the shutter may be open";
        });
    }

    // The words may change; a warning names the shutter and that it may be open.
    static bool TellsShutterOpen(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text.find("shutter") != std::string::npos && text.find("open") != std::string::npos;
    }

    void Failed(std::string because) {
        if (!failedBecause_) {
            failedBecause_ = std::move(because);
        }
    }

    void Check(bool holds, const char* what) {
        if (!holds) {
            Fail(std::string(what) + "\n" + Account());
        }
    }
    template <typename Describe>
    requires std::is_invocable_r_v<std::string, Describe>
    void Check(bool holds, Describe&& describe) {
        if (!holds) {
            Fail(describe() + "\n" + Account());
        }
    }

    void Say(std::string text) {
        Entry e;
        e.at = clock_.MillisSinceStart();
        e.text = std::move(text);
        log_.push_back(std::move(e));
    }

    static bool Alike(const Entry& a, const Entry& b) {
        return b.exchange && b.cmd == Cmd::Status && a.answer == b.answer && a.word == b.word &&
               a.delayMs == b.delayMs && a.dead == b.dead;
    }

    static std::string Line(std::int64_t at, const std::string& text) {
        char stamp[24];
        std::snprintf(stamp, sizeof stamp, "%8lld ms ", static_cast<long long>(at));
        return stamp + text;
    }

    ManualClock clock_;
    NoGraph graph_;
    profiles::RunGraphDrawing drawing_;
    profiles::RunEngine engine_;

    Profile table_{profiles::IntensityLevel, {}, 1};
    double maxOutput_ = 10.0;
    std::array<std::deque<Reply>, kCommandKinds> replies_;
    Shutter shutter_;
    int word_ = kHealthyWord;
    int delayMs_ = 0;
    bool dead_ = false;
    int ticks_ = 0;
    bool over_ = false;
    std::vector<Entry> log_;

    Op op_ = Op::Tick;
    std::optional<RunOutcome> endedInCall_;

    // From Start or Continue to the run's end.
    bool segmentActive_ = false;
    bool idle_ = true;
    bool runBarred_ = false;
    bool stopped_ = false;
    std::optional<int> stopTicks_;
    bool unansweredInStop_ = false;
    bool stoppedAfterLastCycle_ = false;
    std::optional<std::string> failedBecause_;
    std::optional<std::int32_t> shownInSegment_;
    // From Start through its Continues.
    std::int32_t planned_ = 0;

    // The shutter as the run drives it.
    Cmd lastShutterCmd_ = Cmd::CloseShutter;
    bool pollSawOpenSinceRun_ = false;
    bool lastPollSawOpen_ = false;
    bool warnedAfterLostClose_ =
        false;  // an error message named the shutter open since the last CLS
    Cmd lastCmd_ = Cmd::Status;
    link::ExchangeStatus lastResult_ = link::StatusData;

    // The record's open exposure.
    bool exposureOpen_ = false;
    std::int64_t exposureRunAt_ = 0;
    bool seenOpen_ = false;
    bool closedAfterSeenOpen_ = false;

    // Spacing of polls and of a busy unit's set-up sends.
    std::optional<std::int64_t> lastPollAt_;
    std::optional<std::pair<std::int64_t, std::int64_t>> shortPoll_;
    std::optional<std::tuple<Cmd, IntensityMode, std::int32_t>> lastSetUp_;
    int sameSends_ = 0;
    std::optional<std::int64_t> expAnsweredAt_;
};

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool trace = std::getenv("HALDRA_FUZZ_TRACE") != nullptr;
    haldra::fuzz::Bench bench;
    bench.Play(std::string_view(reinterpret_cast<const char*>(data), size));
    if (trace) {
        std::fputs(bench.Account().c_str(), stderr);
    }
    return 0;
}
