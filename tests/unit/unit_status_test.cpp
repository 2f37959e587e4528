/*
 * Reads the unit's status word into UnitStatus and checks each bit's field, the lamp state and the
 * fault list it yields. It then checks that reading against the link's text readout for every byte
 * value. Changes compares two statuses, and the last test checks which switches and faults it
 * reports. Each case builds its word from the link's status bit constants and reads it with
 * UnitStatus::FromWord. PrintTo lets gtest show a failing status as its set fields.
 */
#include "unit/unit_status.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "link/commands.h"
#include "link/status_readout.h"

namespace haldra::unit {

// Failures name the fields, not bytes.
void PrintTo(const UnitStatus& s, std::ostream* out) {
    *out << "{word " << s.word << (s.alarm ? ", alarm" : "") << (s.lampOn ? ", lamp on" : "")
         << (s.lampWarm ? ", warm" : "") << (s.shutterOpen ? ", shutter open" : "")
         << (s.homingError ? ", homing error" : "") << (s.calibrated ? ", calibrated" : "")
         << (s.exposureFault ? ", exposure fault" : "") << "}";
}

namespace {

namespace status = link::cmd::status;

// The lamp on, warm and calibrated bits together; most cases add bits to it or start from it.
constexpr int kReady = status::LampOn | status::LampWarm | status::Calibrated;

// Each case gives a word and the fields, lamp and fault text it must read as; a field the case
// leaves out must read false.
TEST(UnitStatus, ReadsEveryBitIntoItsFieldTheLampAndTheFaults) {
    struct Case {
        const char* what;
        int word;
        UnitStatus fields;
        Lamp lamp;
        const char* faults;
    };
    const Case cases[] = {
        {"nothing", 0, {}, Lamp::Off, ""},
        {"lamp warming", status::LampOn, {.lampOn = true}, Lamp::Warming, ""},
        {"lamp ready",
         kReady,
         {.lampOn = true, .lampWarm = true, .calibrated = true},
         Lamp::Ready,
         ""},
        // The warm bit alone does not light the lamp.
        {"warm bit with the lamp off", status::LampWarm, {.lampWarm = true}, Lamp::Off, ""},
        {"shutter open",
         kReady | status::ShutterOpen,
         {.lampOn = true, .lampWarm = true, .shutterOpen = true, .calibrated = true},
         Lamp::Ready,
         ""},
        {"alarm with the lamp on",
         status::Alarm | status::LampOn,
         {.alarm = true, .lampOn = true},
         Lamp::Warming,
         "alarm"},
        {"alarm with the lamp off", status::Alarm, {.alarm = true}, Lamp::Off, "alarm, lamp out"},
        {"homing error",
         status::HomingError | status::LampOn,
         {.lampOn = true, .homingError = true},
         Lamp::Warming,
         "shutter homing error"},
        {"exposure fault",
         kReady | status::ExposureFault,
         {.lampOn = true, .lampWarm = true, .calibrated = true, .exposureFault = true},
         Lamp::Ready,
         "exposure fault"},
        {"every fault, in the journal's order",
         status::ExposureFault | status::HomingError | status::Alarm,
         {.alarm = true, .homingError = true, .exposureFault = true},
         Lamp::Off,
         "alarm, shutter homing error, exposure fault, lamp out"},
        {"every bit", 255,
         {.alarm = true,
          .lampOn = true,
          .lampWarm = true,
          .shutterOpen = true,
          .homingError = true,
          .calibrated = true,
          .exposureFault = true},
         Lamp::Ready,
         "alarm, shutter homing error, exposure fault"},
        // 32 names nothing; the word keeps it.
        {"an unnamed bit", 32, {}, Lamp::Off, ""},
    };
    // Copied so word can be filled in. FromWord keeps the whole word, unnamed bits too, so a case
    // such as 32 reads equal to empty fields only with word 32.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.fields.word = c.word;
        const UnitStatus read = UnitStatus::FromWord(c.word);
        EXPECT_EQ(read, c.fields);
        // The lamp follows the on bit. Clear gives Off whatever the warm bit says, on without warm
        // gives Warming, and on with warm and calibrated, as in every Ready case here, gives
        // Ready.
        EXPECT_EQ(read.lamp(), c.lamp);
        // Faults read alarm, homing error, exposure fault in that order, with lamp out added only
        // when the alarm shows with the lamp off.
        EXPECT_EQ(read.faults().Words(), c.faults);
        EXPECT_EQ(read.faults().empty(), std::string(c.faults).empty());
    }
}

// The service readout stays in the link, which cannot see this layer: the
// two must read every word alike.
TEST(UnitStatus, AgreesWithTheLinksReadoutOnEveryWord) {
    // Every value of a byte, named bits and unnamed.
    for (int word = 0; word < 256; ++word) {
        SCOPED_TRACE(word);
        std::map<std::string, std::string> lines;
        std::istringstream readout(link::StatusReadout(word));
        // A line's name runs to its first double space and its value starts at index 16; keying by
        // name makes line order irrelevant.
        for (std::string line; std::getline(readout, line);) {
            lines[line.substr(0, line.find("  "))] = line.substr(16);
        }
        const UnitStatus s = UnitStatus::FromWord(word);
        // The readout writes the alarm and the two faults in capitals and the rest in lower case,
        // and each field is compared with that exact text.
        EXPECT_EQ(lines["alarm"], s.alarm ? "ON" : "off");
        EXPECT_EQ(lines["lamp"], s.lampOn ? "on" : "off");
        EXPECT_EQ(lines["lamp_ready"], s.lampWarm ? "yes" : "no");
        EXPECT_EQ(lines["shutter"], s.shutterOpen ? "open" : "closed");
        EXPECT_EQ(lines["homing_error"], s.homingError ? "YES" : "no");
        EXPECT_EQ(lines["calibrated"], s.calibrated ? "yes" : "no");
        EXPECT_EQ(lines["exposure_fault"], s.exposureFault ? "YES" : "no");
    }
}

// Changes reports only the lamp going on or off, the shutter opening or closing, and faults coming
// up or clearing.
TEST(StatusChange, TellsTheLampTheShutterAndTheFaultsThatCameUpOrCleared) {
    struct Case {
        const char* what;
        int before;
        int after;
        bool lampOn;
        bool lampOff;
        bool opened;
        bool closed;
        const char* up;
        const char* cleared;
    };
    const Case cases[] = {
        {"no change", kReady, kReady, false, false, false, false, "", ""},
        // Only what the journal and the panel act on counts as a change.
        {"warmed up and calibrated", status::LampOn, kReady, false, false, false, false, "", ""},
        {"an unnamed bit", kReady, kReady | 32, false, false, false, false, "", ""},
        {"lamp on", 0, status::LampOn, true, false, false, false, "", ""},
        {"lamp off", kReady, status::Calibrated, false, true, false, false, "", ""},
        {"lamp out with an alarm",
         kReady,
         status::Calibrated | status::Alarm,
         false, true, false, false,
         "alarm, lamp out",
         ""},
        {"a fault comes up while another stays",
         kReady | status::Alarm,
         kReady | status::Alarm | status::ExposureFault,
         false, false, false, false,
         "exposure fault",
         ""},
        {"faults clear",
         kReady | status::Alarm | status::HomingError,
         kReady,
         false, false, false, false,
         "",
         "alarm, shutter homing error"},
        {"one fault clears as another comes up",
         kReady | status::HomingError,
         kReady | status::ExposureFault,
         false, false, false, false,
         "exposure fault",
         "shutter homing error"},
        // The alarm stays; relighting the lamp ends only its lamp-out.
        {"lamp relit under an alarm",
         status::Alarm,
         status::Alarm | status::LampOn,
         true, false, false, false,
         "",
         "lamp out"},
        {"shutter opens", kReady, kReady | status::ShutterOpen, false, false, true, false, "", ""},
        {"shutter closes", kReady | status::ShutterOpen, kReady, false, false, false, true, "", ""},
        {"shutter closes on an exposure fault",
         kReady | status::ShutterOpen,
         kReady | status::ExposureFault,
         false, false, false, true,
         "exposure fault",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusChange change =
            Changes(UnitStatus::FromWord(c.before), UnitStatus::FromWord(c.after));
        // A closing shutter and a fault coming up can arrive in one change, as the last case
        // shows.
        EXPECT_EQ(change.lampSwitchedOn, c.lampOn);
        EXPECT_EQ(change.lampSwitchedOff, c.lampOff);
        EXPECT_EQ(change.shutterOpened, c.opened);
        EXPECT_EQ(change.shutterClosed, c.closed);
        // A fault held on both sides appears in neither list, as the alarm does when an exposure
        // fault comes up.
        EXPECT_EQ(change.faultsUp.Words(), c.up);
        EXPECT_EQ(change.faultsCleared.Words(), c.cleared);
        // none() must hold exactly when no flag is set and both fault lists are empty.
        EXPECT_EQ(change.none(), !c.lampOn && !c.lampOff && !c.opened && !c.closed &&
                                     std::string(c.up).empty() && std::string(c.cleared).empty());
    }
}

}  // namespace
}  // namespace haldra::unit
