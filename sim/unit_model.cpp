/*
 * Models the unit's reply logic one command at a time, with time passed in as milliseconds.
 * Respond first moves the clock forward, which fires any scheduled run fault, delayed shutter
 * opening or exposure end. It then applies the command faults in a fixed order and finally
 * dispatches through a static table. The table refuses a stray argument or a missing calibration
 * before any handler runs. Handlers change the lamp, shutter, set-point and profile state and
 * return the reply text. A profile download needs "PWD" to unlock, then "SCD" to announce a step
 * count, then one "SCS" frame per step.
 */
#include "sim/unit_model.h"

#include <algorithm>
#include <charconv>
#include <numbers>

#include "link/frame.h"
#include "link/number_text.h"

namespace haldra::sim {

namespace {

constexpr const char* kReceived = "Received";
constexpr const char* kErr = "Err";
constexpr const char* kInvalid = "Invalid";
constexpr const char* kNeedCal = "Need CAL";

// Used by "GLH": integer division adds only whole hours lit, so 5,400,000 ms lit adds 1 hour.
constexpr std::int64_t kMillisPerHour = 3'600'000;

// Arguments come as the program writes them ("%d", "%.2f"): no blanks, no
// plus sign. Anything else is a value the unit refuses.
std::optional<int> ParseInteger(std::string_view text) {
    // from_chars must consume the whole text, so "12a" or " 12" is refused; values outside int
    // range fail with an error code. A leading minus parses, and callers reject it by range.
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // The fixed format stops at an exponent, so "1e2" parses only "1", leaves "e2" unread and is
    // refused; "2.50" is accepted.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

bool InRange(double value, double low, double high) {
    // A little slack so that a value written with two decimals at a bound
    // is not refused for binary rounding.
    constexpr double kSlack = 1e-9;
    return value >= low - kSlack && value <= high + kSlack;
}

// Always a decimal point: the panel runs the simulator in the operator's
// locale, which may write a decimal comma.
std::string Fixed2(double value) {
    return link::FormatFixed(value, 2);
}

// The name is the leading run of capitals: "SCD" in "SCD00", "SPM" in "SPM1".
std::string_view CommandName(std::string_view command) {
    // For a binary frame the name is always its first three bytes, so payload bytes that happen to
    // be capitals never lengthen it. For text, "SIL50" stops at '5' and gives "SIL", and "CONN"
    // has no non-capital so the whole text is the name; an empty command gives an empty name,
    // which Dispatch answers with "Err".
    if (link::IsBinaryCommand(command)) {
        return command.substr(0, 3);
    }
    const auto end =
        std::find_if(command.begin(), command.end(), [](char c) { return c < 'A' || c > 'Z'; });
    return command.substr(0, static_cast<std::size_t>(end - command.begin()));
}

}  // namespace

// One table row: the command name, whether text may follow the name, whether the unit must be
// calibrated, and a handler that is a capture-less lambda converted to a plain function pointer.
struct UnitModel::Command {
    std::string_view name;
    bool takesArgument;
    bool needsCalibration;
    std::string (*handle)(UnitModel& unit, std::string_view argument);
};

// Power-up alarm bits are masked to the latched set, so any other bit given in the settings is
// dropped.
UnitModel::UnitModel(const UnitSettings& settings)
    : settings_(settings),
      calibrated_(settings.calibrated),
      alarmBits_(settings.alarmBits & kLatchedAlarmBits),
      irisPercent_(settings.irisPercent),
      exposureTenths_(settings.exposureTenths),
      irradianceSetpoint_(settings.irradianceSetpoint),
      plcMode_(settings.plcMode),
      lampCompatibility_(settings.lampCompatibility) {}

// The clock advances before anything else, so an exposure that ended before this command already
// shows as closed in the reply. The faults are checked in order: silence, then forced replies,
// then a "RUN" error, then "EXP". A silenced command therefore does not use up a forced reply. The
// argument is the text after the name, for example "50" in "SIL50".
std::optional<std::string> UnitModel::Respond(std::string_view command, std::int64_t nowMs) {
    AdvanceTo(nowMs);
    const std::string_view name = CommandName(command);
    if (faults_.silentAll || IsSilenced(name, command)) {
        return std::nullopt;
    }
    if (faults_.forcedReplyCount > 0) {
        --faults_.forcedReplyCount;
        return faults_.forcedReply;
    }
    if (name == "RUN" && faults_.runErr) {
        return kErr;
    }
    if ((name == "SIL" || name == "SPW" || name == "SIR") && faults_.intensityExpCount > 0) {
        --faults_.intensityExpCount;
        return "EXP";
    }
    std::string reply = Dispatch(name, command.substr(name.size()));
    // Dispatch has already run, so a silenced "TON" still lights the lamp and only the reply is
    // lost.
    if (name == "TON" && faults_.tonSilent) {
        return std::nullopt;
    }
    return reply;
}

// Only global silence applies here, because a bad frame has no trustworthy name to match against
// the silenced list.
std::optional<std::string> UnitModel::RespondToBadFrame() const {
    if (faults_.silentAll) {
        return std::nullopt;
    }
    return kErr;
}

// The table is searched linearly and an unknown name gives "Err". The argument check comes before
// the calibration check, so "CLH5" on an uncalibrated unit answers "Err", not "Need CAL".
std::string UnitModel::Dispatch(std::string_view name, std::string_view argument) {
    using U = UnitModel;
    using V = std::string_view;
    static constexpr Command kCommands[] = {
        {"CONN", false, false, [](U&, V) -> std::string { return "READY"; }},
        {"DCON", false, false,
         [](U& u, V) -> std::string {
             // Disconnecting drops the unlock and any steps still expected, but it keeps the
             // stored profile and its announced count.
             u.unlocked_ = false;
             u.stepsToCome_ = 0;
             return "CLOSED";
         }},
        {"LOC", false, false, [](U&, V) -> std::string { return kReceived; }},
        {"ULOC", false, false, [](U&, V) -> std::string { return kReceived; }},
        {"GUS", false, false, [](U& u, V) { return std::to_string(u.StatusWord()); }},
        {"TON", false, false, [](U& u, V) { return u.LampOn(); }},
        {"TOF", false, false, [](U& u, V) { return u.LampOff(); }},
        {"OPN", false, false, [](U& u, V) { return u.OpenShutter(std::nullopt); }},
        {"RUN", false, false, [](U& u, V) { return u.RunExposure(); }},
        {"CLS", false, false,
         [](U& u, V) -> std::string {
             // Closing also cancels a "RUN" whose shutter has not opened yet, so AdvanceTo cannot
             // reopen it later.
             u.shutterOpen_ = false;
             u.shutterCloseAtMs_.reset();
             u.shutterOpenAtMs_.reset();
             return kReceived;
         }},
        {"CLR", false, false,
         [](U& u, V) -> std::string {
             // Only the latched bits live in alarmBits_, because StatusWord rebuilds the lamp,
             // shutter and calibration bits on every read.
             u.alarmBits_ = 0;
             return kReceived;
         }},
        {"CLC", false, false,
         [](U& u, V) -> std::string {
             u.calibrated_ = false;
             return kReceived;
         }},
        {"GLH", false, false,
         [](U& u, V) {
             // Whole lit hours are added to the hours at power-up, masked to the hours field, and
             // the standard-lamp flag is ORed in beside them.
             const auto hours = u.settings_.lampHours + u.LitMs() / kMillisPerHour;
             const int word = (static_cast<int>(hours) & link::cmd::kLampHoursMask) |
                              (u.settings_.standardLamp ? link::cmd::kStandardLampBit : 0);
             return std::to_string(word);
         }},
        {"CLH", false, true,
         [](U& u, V) { return std::to_string(u.settings_.calibrationCounter); }},
        {"GIL", false, false, [](U& u, V) { return std::to_string(u.irisPercent_); }},
        {"SIL", true, false, [](U& u, V arg) { return u.SetIris(arg); }},
        {"GTM", false, false, [](U& u, V) { return std::to_string(u.exposureTenths_); }},
        {"STM", true, false, [](U& u, V arg) { return u.SetExposure(arg); }},
        {"GPW", false, false, [](U& u, V) { return Fixed2(u.irradianceSetpoint_ * u.SpotArea()); }},
        {"SPW", true, true, [](U& u, V arg) { return u.SetPower(arg); }},
        {"GIR", false, false, [](U& u, V) { return Fixed2(u.irradianceSetpoint_); }},
        {"SIR", true, true, [](U& u, V arg) { return u.SetIrradiance(arg); }},
        {"GLG", false, false, [](U& u, V) { return Fixed2(u.settings_.lightGuideMm); }},
        {"GMP", false, false, [](U& u, V) { return Fixed2(u.settings_.maxIrradiance); }},
        {"GIM", false, true,
         [](U& u, V) {
             // Output is reported only while light actually leaves the unit, which needs an open
             // shutter and a warm lamp; otherwise the reply is "0.00".
             const bool lit = u.shutterOpen_ && u.LampReady();
             return Fixed2(lit ? u.irradianceSetpoint_ : 0.0);
         }},
        {"VEB", false, false, [](U& u, V) { return std::to_string(u.settings_.boardRevision); }},
        {"VIO", false, false, [](U& u, V) { return std::to_string(u.settings_.ioRevision); }},
        {"GPM", false, false,
         [](U& u, V) -> std::string {
             return u.settings_.plcFunction ? std::to_string(u.plcMode_) : kErr;
         }},
        {"SPM", true, false, [](U& u, V arg) { return u.SetPlcMode(arg); }},
        {"GLT", false, false, [](U& u, V) { return std::to_string(u.lampCompatibility_); }},
        {"UCS", true, false, [](U& u, V arg) { return u.SetLampCompatibility(arg); }},
        {"PWD", true, true, [](U& u, V arg) { return u.Unlock(arg); }},
        {"SCD", true, true, [](U& u, V arg) { return u.AnnounceProfile(arg); }},
        {"SCS", true, true, [](U& u, V arg) { return u.StoreStep(arg); }},
    };
    for (const Command& command : kCommands) {
        if (command.name != name) {
            continue;
        }
        if (!command.takesArgument && !argument.empty()) {
            return kErr;
        }
        if (command.needsCalibration && !calibrated_) {
            return kNeedCal;
        }
        return command.handle(*this, argument);
    }
    return kErr;
}

// An entry matches either the bare name or the exact command, so "SIL" silences every iris setting
// and "SIL50" silences only that one.
bool UnitModel::IsSilenced(std::string_view name, std::string_view command) const {
    return std::any_of(
        faults_.silentCommands.begin(), faults_.silentCommands.end(),
        [&](const std::string& silenced) { return silenced == name || silenced == command; });
}

void UnitModel::AdvanceTo(std::int64_t nowMs) {
    // Taking the maximum keeps an earlier time from moving the model back.
    now_ = std::max(now_, nowMs);
    // The run fault fires once. If its bits include LampOn and the lamp is lit, the lamp is
    // switched off, which also clears both shutter schedules before they are checked below.
    if (runFaultAtMs_ && now_ >= *runFaultAtMs_) {
        runFaultAtMs_.reset();
        RaiseAlarmBits(faults_.runFaultBits);
        if ((faults_.runFaultBits & status::LampOn) != 0 && lampOn_) {
            LampOff();
        }
    }
    if (shutterOpenAtMs_ && now_ >= *shutterOpenAtMs_) {
        // The exposure runs from the moment the shutter opened.
        shutterOpen_ = true;
        // The close time counts from the scheduled opening, not from now. With a run at 1000 ms, a
        // 500 ms shutter delay and 50 tenths of exposure, the shutter opens at 1500 and closes at
        // 6500. A first call at 7000 therefore opens and then closes it within this same call.
        shutterCloseAtMs_ = *shutterOpenAtMs_ + runExposureMs_;
        shutterOpenAtMs_.reset();
    }
    if (shutterCloseAtMs_ && now_ >= *shutterCloseAtMs_) {
        shutterOpen_ = false;
        shutterCloseAtMs_.reset();
    }
}

bool UnitModel::LampReady() const {
    // With the default 3000 ms warm-up, a lamp lit at 1000 ms is ready from 4000 ms.
    return lampOn_ && now_ - lampOnSinceMs_ >= settings_.warmupMs;
}

int UnitModel::StatusWord() const {
    int word = alarmBits_;
    if (lampOn_) {
        word |= status::LampOn;
    }
    if (LampReady()) {
        word |= status::LampWarm;
    }
    if (shutterOpen_) {
        word |= status::ShutterOpen;
    }
    if (calibrated_) {
        word |= status::Calibrated;
    }
    return word;
}

double UnitModel::SpotArea() const {
    const double d = settings_.lightGuideMm;
    // The guide diameter is in millimetres: πd²/4 gives mm², and dividing by a further 100 gives
    // cm². A 5 mm guide gives about 0.196 cm².
    return std::numbers::pi * d * d / 400.0;
}

std::int64_t UnitModel::LitMs() const {
    // Banked time from earlier burns plus the current burn, if the lamp is on.
    return litMsBefore_ + (lampOn_ ? now_ - lampOnSinceMs_ : 0);
}

std::string UnitModel::LampOn() {
    // A second "TON" leaves the warm-up start untouched.
    if (!lampOn_) {
        lampOn_ = true;
        lampOnSinceMs_ = now_;
    }
    return kReceived;
}

std::string UnitModel::LampOff() {
    if (!lampOn_) {
        return kErr;
    }
    // Lit time is banked before lampOn_ is cleared, because LitMs counts the current burn only
    // while the lamp is on.
    litMsBefore_ = LitMs();
    lampOn_ = false;
    shutterOpen_ = false;
    shutterCloseAtMs_.reset();
    shutterOpenAtMs_.reset();
    return kReceived;
}

std::string UnitModel::OpenShutter(std::optional<std::int64_t> closeAtMs) {
    if (!LampReady()) {
        return kErr;
    }
    shutterOpen_ = true;
    // "OPN" passes no close time, so the shutter stays open until "CLS" or "TOF"; "RUN" passes its
    // end time.
    shutterCloseAtMs_ = closeAtMs;
    return kReceived;
}

std::string UnitModel::RunExposure() {
    if (!LampReady()) {
        return kErr;
    }
    // Only the first "RUN" after construction, with fault bits set, schedules the fault.
    if (runFaultArmed_ && faults_.runFaultBits != 0) {
        runFaultArmed_ = false;
        runFaultAtMs_ = now_ + faults_.runFaultAfterMs;
    }
    // Tenths of a second to milliseconds: 50 tenths gives 5000 ms.
    runExposureMs_ = exposureTenths_ * 100;
    if (faults_.shutterDelayMs > 0) {
        shutterOpen_ = false;
        shutterCloseAtMs_.reset();
        // With a shutter delay the unit answers "Received" at once with the shutter still shut;
        // AdvanceTo opens it once the delay has passed.
        shutterOpenAtMs_ = now_ + faults_.shutterDelayMs;
        return kReceived;
    }
    return OpenShutter(now_ + runExposureMs_);
}

std::string UnitModel::SetIris(std::string_view argument) {
    const auto percent = ParseInteger(argument);
    if (!percent || *percent < 1 || *percent > 100) {
        return kInvalid;
    }
    irisPercent_ = *percent;
    return kReceived;
}

std::string UnitModel::SetExposure(std::string_view argument) {
    const auto tenths = ParseInteger(argument);
    // 2 to 9999 tenths covers 0.2 s to 999.9 s.
    if (!tenths || *tenths < 2 || *tenths > 9999) {
        return kInvalid;
    }
    exposureTenths_ = *tenths;
    return kReceived;
}

std::string UnitModel::SetPower(std::string_view argument) {
    const auto watts = ParseNumber(argument);
    // With the defaults the largest power is 20 W/cm² × 0.196 cm², about 3.927 W, so "3.92" is
    // accepted and "3.93" is refused.
    const double maxWatts = settings_.maxIrradiance * SpotArea();
    if (!watts || !InRange(*watts, kMinPowerWatts, maxWatts)) {
        return kInvalid;
    }
    // Power is stored as irradiance, so "GPW" recomputes watts from it and a later "SIR" changes
    // both readings.
    irradianceSetpoint_ = *watts / SpotArea();
    return kReceived;
}

std::string UnitModel::SetIrradiance(std::string_view argument) {
    const auto irradiance = ParseNumber(argument);
    if (!irradiance || !InRange(*irradiance, kMinIrradiance, settings_.maxIrradiance)) {
        return kInvalid;
    }
    irradianceSetpoint_ = *irradiance;
    return kReceived;
}

std::string UnitModel::SetPlcMode(std::string_view argument) {
    if (!settings_.plcFunction) {
        return kErr;
    }
    // The argument must match exactly, so "01" is refused.
    if (argument != "0" && argument != "1") {
        return kInvalid;
    }
    plcMode_ = argument == "1" ? 1 : 0;
    return kReceived;
}

std::string UnitModel::SetLampCompatibility(std::string_view argument) {
    const auto word = ParseInteger(argument);
    if (!word || *word < 0 || *word > 0xFFFF) {
        return kInvalid;
    }
    // The family code in the high byte only matters to the lamp driver; the
    // compatibility code read back is the low byte.
    lampCompatibility_ = *word & 0xFF;
    return kReceived;
}

std::string UnitModel::Unlock(std::string_view argument) {
    const auto code = ParseInteger(argument);
    // The code must be written as exactly four characters, so 123 passes only as "0123". Any
    // failed attempt also clears an earlier unlock.
    unlocked_ = argument.size() == 4 && code && *code == settings_.unlockCode;
    return unlocked_ ? kReceived : kInvalid;
}

std::string UnitModel::AnnounceProfile(std::string_view argument) {
    if (!unlocked_) {
        return kErr;
    }
    // "00" clears the profile. A plain "0" parses to 0 and is refused by the range check below.
    if (argument == "00") {
        profile_.clear();
        announcedSteps_ = 0;
        stepsToCome_ = 0;
        return kReceived;
    }
    const auto steps = ParseInteger(argument);
    if (!steps || *steps < 1 || *steps > kMaxProfileSteps) {
        return kInvalid;
    }
    // Announcing a new count discards the steps already stored.
    profile_.clear();
    announcedSteps_ = *steps;
    stepsToCome_ = *steps;
    return kReceived;
}

std::string UnitModel::StoreStep(std::string_view payload) {
    // The payload is the record without its three name bytes.
    constexpr std::size_t kPayloadBytes = link::kStepRecordBytes - 3;
    if (payload.size() != kPayloadBytes || stepsToCome_ == 0) {
        return kErr;
    }
    // The count drops before validation, so a refused step still uses up one of the announced
    // steps. Accepted steps are appended in arrival order.
    --stepsToCome_;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(payload[i]); };
    // The low byte comes first: payload bytes 0x34 and 0x12 give 0x1234.
    const auto word = [&](std::size_t i) { return byte(i) | byte(i + 1) << 8; };
    const StoredStep step{.index = byte(0),
                          .exposureTenths = word(1),
                          .dwellTenths = word(3),
                          .intensityHundredths = word(5),
                          .levelPercent = byte(7)};
    if (step.index >= announcedSteps_ || step.exposureTenths < 2 || step.exposureTenths > 9999 ||
        step.levelPercent > 100) {
        return kInvalid;
    }
    profile_.push_back(step);
    return kReceived;
}

std::string UnitModel::DescribeProfile() const {
    if (profile_.empty()) {
        return "profile: none stored";
    }
    std::string text = "profile: " + std::to_string(profile_.size()) + " of " +
                       std::to_string(announcedSteps_) + " steps stored";
    for (const StoredStep& step : profile_) {
        char line[160];
        // Indexes are shown counting from one and tenths are split at the decimal point. For
        // example, exposure 55 prints as "5.5 s" and intensity 250 prints as "2.50".
        std::snprintf(line, sizeof line,
                      "\n  step %d: exposure %d.%d s, dwell %d.%d s, irradiance %d.%02d W/cm2, "
                      "level %d %%",
                      step.index + 1, step.exposureTenths / 10, step.exposureTenths % 10,
                      step.dwellTenths / 10, step.dwellTenths % 10,
                      step.intensityHundredths / 100, step.intensityHundredths % 100,
                      step.levelPercent);
        text += line;
    }
    return text;
}

}  // namespace haldra::sim
