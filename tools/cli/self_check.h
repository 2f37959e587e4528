// haldra-cli --self-check: what a plant's IT looks at when it qualifies an
// installation, checked in one run and told one line each: the programs and
// their versions, the station's file, the journal service, the journal's
// hash chain, the plant's journal server and the station's PAM service.
#pragma once

namespace haldra::cli {

// The command line asks for the self-check (and not for help).
bool WantsSelfCheck(int argc, char** argv);

// Runs every check and prints its report; 0 when none failed, 1 when one
// did, 2 for arguments it does not take.
int SelfCheck(int argc, char** argv);

}  // namespace haldra::cli
