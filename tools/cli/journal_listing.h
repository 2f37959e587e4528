// haldra-cli --journal: the exposure journal's entries for scripts, in the
// same CSV or JSON Lines the panel's Journal window exports.
#pragma once

namespace haldra::cli {

// Exit status when the journal cannot be read or the listing not written.
inline constexpr int kExitJournal = 4;
// Exit status when --verify found a version that does not fit.
inline constexpr int kExitAltered = 5;

// Prints the entries the options pick; returns the exit status.
int ListJournal(int argc, char** argv);

// The journal's paragraph of --help.
extern const char* const kJournalHelp;

}  // namespace haldra::cli
