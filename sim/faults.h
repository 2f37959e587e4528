// Misbehaviour the simulated unit can be told to show, so that the program's
// handling of silence, refusals and a noisy line can be tried without a unit.
#pragma once

#include <string>
#include <vector>

namespace haldra::sim {

// Faults decided per command, before or instead of the unit's own answer.
struct CommandFaults {
    // The unit hears nothing: no command is carried out or answered.
    bool silentAll = false;
    // Commands not heard, by name ("GUS", "SCD") or by full text ("SCD00").
    std::vector<std::string> silentCommands;
    // Replaces the next forcedReplyCount answers; the command is not carried
    // out, as if the unit had refused it.
    std::string forcedReply;
    int forcedReplyCount = 0;
    // The real unit says nothing while the lamp ignites: "TON" still starts
    // the lamp, but no reply is sent.
    bool tonSilent = false;

    // Faults of a profile run, kept together.
    // "RUN" opens the shutter this long after it is heard; the exposure
    // time counts from the opening.
    int shutterDelayMs = 0;
    // "RUN" is answered "Err" and opens nothing.
    bool runErr = false;
    // The next intensityExpCount intensity commands ("SIL", "SPW", "SIR") are
    // answered "EXP", as while an exposure is still running.
    int intensityExpCount = 0;
    // runFaultBits appear in the status word runFaultAfterMs after the first
    // accepted "RUN": 1, 8 and 128 latch until "CLR"; 2 puts the lamp out.
    int runFaultBits = 0;
    int runFaultAfterMs = 0;
};

// Faults of the reply line on the wire.
struct LineFaults {
    int replyDelayMs = 0;   // each reply leaves this long after its frame arrived
    int lateOnceMs = 0;     // the next reply only leaves this much later still, once
    bool garbage = false;   // junk bytes (never CR or LF) in front of every reply line
    bool overlong = false;  // every reply text padded to kOverlongReplyChars
    bool lfNoise = false;   // LF bytes before, inside and after every reply line
};

inline constexpr int kOverlongReplyChars = 300;

}  // namespace haldra::sim
