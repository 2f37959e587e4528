// haldra-cli --self-check: what a plant's IT looks at when it qualifies an
// installation, checked in one run and told one line each: the programs and
// their versions, the station's file, the journal service, the journal's
// hash chain, the plant's journal server and the station's PAM service.
#pragma once

#include <optional>

#include <QString>

#include "journal/server_address.h"
#include "journal/service_snapshot.h"

namespace haldra::cli {

// Runs every check and prints its report; 0 when none failed, 1 when one
// did, 2 for arguments it does not take.
int SelfCheck(int argc, char** argv);

enum class Verdict { Pass, Fail, Skip };

// What one check found, in words.
struct Finding {
    Verdict verdict;
    QString found;
};

// The station's file as the checks after it need it: whether this PC is a
// station, where its service listens and which server it names.
struct Station {
    bool atStation = false;
    QString socket = journal::kStationServiceSocket;
    QString serverUrl;  // empty: none named
    std::optional<journal::ServerAddress> server;
    QString serverError;
};

// The station's file at path checked as the panel takes it (the
// configuration check, on the compiled-in path); station gets what the
// file says.
Finding CheckStationFile(const QString& path, Station& station);

}  // namespace haldra::cli
