/*
 * Builds the unit session's JournalHealth from a local writer with an optional server sender, or
 * from the station's journal service, copying each field and turning Qt strings into std::string.
 * The sender's state enum is mapped both ways, so a server health the session holds can be worded
 * again by the sender's own ServerStatusText.
 */
#include "journal/journal_health.h"

namespace haldra::journal {

namespace {

using ServerHealth = unit::JournalHealth::Server;

// Each sender state maps to the session state of the same name; the return after the switch is
// reached only by a value outside the enum, which reads as Starting.
ServerHealth::State StateOf(JournalSender::State state) {
    switch (state) {
        case JournalSender::State::Starting:
            return ServerHealth::State::Starting;
        case JournalSender::State::Connected:
            return ServerHealth::State::Connected;
        case JournalSender::State::Unreachable:
            return ServerHealth::State::Unreachable;
    }
    return ServerHealth::State::Starting;
}

// The inverse of StateOf, so every named state survives a round trip through both.
JournalSender::State SenderStateOf(ServerHealth::State state) {
    switch (state) {
        case ServerHealth::State::Starting:
            return JournalSender::State::Starting;
        case ServerHealth::State::Connected:
            return JournalSender::State::Connected;
        case ServerHealth::State::Unreachable:
            return JournalSender::State::Unreachable;
    }
    return JournalSender::State::Starting;
}

}  // namespace

unit::JournalHealth HealthOf(const JournalWriter& writer, const JournalSender* sender) {
    const JournalWriter::Health file = writer.health();
    unit::JournalHealth health;
    health.kept = true;
    health.path = writer.path().toStdString();
    health.failing = file.failing;
    health.problem = file.problem.toStdString();
    health.waiting = file.waiting;
    health.setAsideAs = file.setAsideAs.toStdString();
    health.restarts = file.restarts;
    health.restartedBecause = file.restartedBecause.toStdString();
    health.restartedUtcMs = file.restartedUtcMs;
    // With no sender, health.server is left as the default the session type gives it.
    if (sender) {
        const JournalSender::Health server = sender->health();
        health.server = ServerHealth{StateOf(server.state), server.sinceUtcMs, server.waiting,
                                     server.problem.toStdString(), server.refused};
    }
    return health;
}

QString ServiceJournalName(const ServiceSink& sink) {
    return "the station's journal service at " + sink.socketPath();
}

// Unlike the writer's form, this fills no restart fields and no server; they keep their defaults.
unit::JournalHealth HealthOf(const ServiceSink& sink) {
    const ServiceSink::Health service = sink.health();
    unit::JournalHealth health;
    health.kept = true;
    // "Journal: kept by …" on the line, "The exposure journal kept by …"
    // in its message.
    health.path = "kept by " + ServiceJournalName(sink).toStdString();
    // Rows wait in the panel while the service is away or cannot write:
    // either way they are not on the station's disk yet.
    health.failing = service.failing || !service.serviceProblem.isEmpty();
    health.problem = sink.NotDurableBecause();
    health.waiting = service.waiting;
    return health;
}

// Rebuilds a sender Health from the session's copy so that the sender-health overload words it,
// keeping one wording for both paths.
QString ServerStatusText(const ServerAddress& server, const unit::JournalHealth::Server& health) {
    JournalSender::Health told;
    told.state = SenderStateOf(health.state);
    told.sinceUtcMs = health.sinceUtcMs;
    told.waiting = health.waiting;
    told.problem = QString::fromStdString(health.problem);
    told.refused = health.refused;
    return ServerStatusText(server, told);
}

}  // namespace haldra::journal
