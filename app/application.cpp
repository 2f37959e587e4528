#include "app/application.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/builtin_simulator.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "journal/journal_health.h"
#include "journal/journal_path.h"
#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "journal/service_sink.h"
#include "journal/service_snapshot.h"
#include "link/exchange_trace.h"
#include "platform/ui/settings.h"
#include "platform/ui/station_config.h"

namespace haldra::app {

void EndOnSignal(MainWindow& dialog) {
    dialog.EndForExit();
    ui::EndAllWindows(ui::IdCancel);
}

int Application::InitInstance(const StartOptions& options) {
    ui::Settings settings;
    const bool atStation = ui::StationConfig(settings).Mode() == ui::StationMode::Station;
    if (atStation && !JournalOptionsAllowedAtStation(options, settings)) {
        return 2;
    }
    std::optional<link::ExchangeTrace> trace;
    if (!options.tracePath.empty()) {
        trace.emplace(options.tracePath, ProgramClock());
        if (!trace->isOpen()) {
            std::fprintf(stderr, "haldra-control-panel: cannot write the trace %s: %s\n",
                         options.tracePath.c_str(), trace->error().c_str());
            return 2;
        }
    }
    BuiltinSimulator simulator;
    if (options.withSimulator) {
        std::string error;
        if (!simulator.Start(error)) {
            std::fprintf(stderr, "haldra-control-panel: simulator not started: %s\n",
                         error.c_str());
        }
    }
    if (atStation) {
        return RunAtStation(settings, simulator, trace ? &*trace : nullptr);
    }
    // The option, then the setting, then the default place.
    QString journalPath = QString::fromStdString(options.journalPath);
    if (journalPath.isEmpty()) {
        journalPath = QString::fromStdString(settings.GetProfileString("Journal", "File", ""));
    }
    if (journalPath.isEmpty()) {
        journalPath = journal::DefaultJournalPath();
    }
    // The option, then the setting; a server is named only to be used. A
    // server the station's file names is the station's to choose: an
    // operator's option does not send the journal elsewhere.
    if (!options.journalServer.empty() && settings.SetByStation("Journal", "Server")) {
        std::fprintf(stderr,
                     "haldra-control-panel: --journal-server: the station's configuration (%s) "
                     "sets the journal server; the option is not taken\n",
                     settings.StationFilePath().c_str());
        return 2;
    }
    const bool serverFromOption = !options.journalServer.empty();
    const QString serverUrl =
        serverFromOption
            ? QString::fromStdString(options.journalServer)
            : QString::fromStdString(settings.GetProfileString("Journal", "Server", "")).trimmed();
    QString serverError;
    std::optional<journal::ServerAddress> server;
    if (!serverUrl.isEmpty()) {
        server = journal::ParseServerAddress(serverUrl, serverError);
        if (!server && serverFromOption) {
            std::fprintf(stderr, "haldra-control-panel: --journal-server: %s\n",
                         qPrintable(serverError));
            return 2;
        }
    }
    // The sender outlives the writer, which outlives the window: the
    // window's last rows (an exposure the end of the program cut short) are
    // written, and passed on while the server answers.
    std::optional<journal::JournalSender> journalSender;
    if (server) {
        journalSender.emplace(journalPath, *server, ProgramClock());
    }
    journal::JournalWriter journalWriter(journalPath, ProgramClock());
    if (journalSender) {
        journalWriter.SetWrittenListener([&journalSender] { journalSender->Nudge(); });
    }
    // The window goes before the writer ends: its last rows (an exposure
    // the end of the program cut short) are put as it goes.
    RunWindow(settings, simulator, trace ? &*trace : nullptr, [&](MainWindow& dialog) {
        dialog.RecordTo(journalWriter);
        if (journalSender) {
            dialog.ForwardTo(*journalSender);
        } else if (!serverError.isEmpty()) {
            dialog.ShowJournalServerNotUsed("the setting [Journal] Server: " + serverError);
        }
    });
    TellUnwritten([&] { return journal::EndingText(journalWriter.End(), journalPath); });
    return 0;
}

bool Application::JournalOptionsAllowedAtStation(const StartOptions& options,
                                                 const ui::Settings& settings) {
    // The station keeps one journal for every operator, through its
    // service: an operator's option does not send the rows elsewhere.
    for (const auto& [option, value] : {std::pair{"--journal", &options.journalPath},
                                        std::pair{"--journal-server", &options.journalServer}}) {
        if (!value->empty()) {
            std::fprintf(stderr,
                         "haldra-control-panel: %s: this PC is a station (%s): its journal "
                         "service keeps the journal; the option is not taken\n",
                         option, settings.StationFilePath().c_str());
            return false;
        }
    }
    return true;
}

int Application::RunAtStation(ui::Settings& settings, BuiltinSimulator& simulator,
                              link::ExchangeTrace* trace) {
    const QString socket = QString::fromStdString(
        settings.StationValue("Journal", "Service").value_or(journal::kStationServiceSocket));
    // The sink outlives the window, as the writer does.
    journal::ServiceSink sink(socket, ProgramClock());
    RunWindow(settings, simulator, trace, [&](MainWindow& dialog) { dialog.RecordTo(sink); });
    TellUnwritten(
        [&] { return journal::EndingText(sink.End(), journal::ServiceJournalName(sink)); });
    return 0;
}

void Application::RunWindow(ui::Settings& settings, BuiltinSimulator& simulator,
                            link::ExchangeTrace* trace,
                            const std::function<void(MainWindow&)>& record) {
    MainWindow dialog(settings);
    record(dialog);
    if (trace) {
        dialog.TraceExchanges(trace);
    }
    const QuitOnSignals quit([&dialog] { EndOnSignal(dialog); });
    if (simulator.comNumber() != 0) {
        dialog.AddSimulatorPort(simulator.comNumber(), simulator.device());
    }
    dialog.DoModal();
    settings.Sync();
}

void Application::TellUnwritten(const std::function<QString()>& end) {
    // Records the journal did not take are kept for the next start, or
    // counted as lost; either way whoever started the program is told. The
    // work itself went as asked, so the exit status stays 0. A second
    // Ctrl+C meanwhile does not cut the keeping short: it takes at most the
    // writer's few seconds at the end.
    QString unwritten;
    {
        const QuitOnSignals keepingTheRecords([] {});
        unwritten = end();
    }
    if (!unwritten.isEmpty()) {
        std::fprintf(stderr, "haldra-control-panel: %s\n", qPrintable(unwritten));
    }
}

}  // namespace haldra::app
