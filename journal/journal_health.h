// The journal's health as values the unit session tells, read from the
// writer and the sender without waiting on either, and the server's line
// in words again for the view.
#pragma once

#include <QString>

#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "journal/service_sink.h"
#include "unit/session_record.h"

namespace haldra::journal {

// sender: nullptr when rows go to no server.
unit::JournalHealth HealthOf(const JournalWriter& writer, const JournalSender* sender);
// At a station the service keeps the journal and passes it on: the panel
// tells whether the service takes its rows, and how many wait for it.
unit::JournalHealth HealthOf(const ServiceSink& sink);
// "the station's journal service at /run/…", as the status line and the
// end of the program name it.
QString ServiceJournalName(const ServiceSink& sink);

QString ServerStatusText(const ServerAddress& server, const unit::JournalHealth::Server& health);

}  // namespace haldra::journal
