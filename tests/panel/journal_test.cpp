// The main window's exposures as the journal keeps them, against the
// simulated unit: what was set, the times the polls saw, how each ended;
// and a journal that cannot be written, told once while the panel works on.
#include <QDir>
#include <QTemporaryDir>
#include <thread>

#include "app/main_dialog_template.h"
#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "panel_fixture.h"
#include "tests/journal/recording_sink.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;
using journal::Kind;
using journal::Outcome;

// Runs the simulator uncalibrated, so exposures are driven by the iris level. The exposure time is
// 5 tenths, half a second. The window's journal rows go to a RecordingSink so each test can read
// them back by kind.
class JournalExposureTest : public PanelTest {
  protected:
    sim::SimulatorConfig SimulatorSetup() override {
        auto config = PanelTest::SimulatorSetup();
        config.unit.calibrated = false;  // driven by iris level
        config.unit.exposureTenths = 5;
        return config;
    }
    // PrepareWindow runs before Initialize, so the sink is in place before start-up and catches
    // the Connect and LampOn rows that ConnectWithLampReady produces.
    void PrepareWindow(app::MainWindow& mainWindow) override { mainWindow.journal().SetSink(&sink); }

    RecordingSink sink;
};

TEST_F(JournalExposureTest, ATimedExposureRunsWholeAndAShutterOpenedByHandIsClosed) {
    ASSERT_TRUE(ConnectWithLampReady());
    ClickAndRun(id::OpenShutter);
    Poll();
    // The measured time the journal keeps, 600 ms, comes from this manual clock step. The real
    // sleep below only gives the simulator time to finish its half-second exposure, so the next
    // poll sees the shutter closed.
    clock.Advance(600);
    std::this_thread::sleep_for(800ms);  // the simulated unit exposes in real time
    Poll();

    // With the timer unchecked, the next Open is open-ended and is kept as a Kind::Shutter row
    // with no set time.
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    clock.Advance(1500);
    ClickAndRun(id::CloseShutter);
    Poll();

    const auto timed = sink.RowsOf(Kind::Timed);
    ASSERT_EQ(timed.size(), 1u) << Boxes();
    EXPECT_EQ(timed[0].outcome, Outcome::Completed);
    EXPECT_EQ(timed[0].measuredMs, 600);
    EXPECT_EQ(timed[0].setTenths, 5);
    EXPECT_EQ(timed[0].intensityMode, journal::IntensityMode::Level);
    // The unit is uncalibrated, so the set point kept is the iris level field read as a number, in
    // Level mode.
    EXPECT_EQ(timed[0].setpoint, std::stod(Text(id::IrisLevel)));
    EXPECT_EQ(timed[0].unit.port, "COM5");
    EXPECT_EQ(timed[0].unit.firmware, "board 2.3, I/O 1.1");  // read at connect
    const auto byHand = sink.RowsOf(Kind::Shutter);
    ASSERT_EQ(byHand.size(), 1u);
    EXPECT_EQ(byHand[0].outcome, Outcome::Completed);
    EXPECT_EQ(byHand[0].measuredMs, 1500);
    EXPECT_FALSE(byHand[0].setTenths);
    // Exactly one Connect and one LampOn row: both come from ConnectWithLampReady.
    EXPECT_EQ(sink.RowsOf(Kind::Connect).size(), 1u);
    EXPECT_EQ(sink.RowsOf(Kind::LampOn).size(), 1u);
}

TEST_F(JournalExposureTest, AnExposureTheUnitStopsAnsweringInEndsWithTheLinkLost) {
    ASSERT_TRUE(ConnectWithLampReady());
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    // Once the simulator stops answering, the next poll ends the open exposure as LinkLost and
    // adds one Disconnect row giving the reason.
    unit->SetSilent(true);
    Poll();
    const auto rows = sink.RowsOf(Kind::Shutter);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, Outcome::LinkLost);
    const auto lost = sink.RowsOf(Kind::Disconnect);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].detail, "the unit stopped answering");
}

// A folder sits where the journal file should be, so the writer cannot write. The loop waits in
// real time, 10 ms at a time, for the writer to report failing, and gives up after 15 s.
TEST_F(PanelTest, AJournalThatCannotBeWrittenIsToldOnceAndThePanelWorksOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    QDir().mkpath(path);  // a folder where the file should be
    journal::JournalWriter writer(path, clock, 50ms);
    window->RecordTo(writer);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!writer.health().failing && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ConnectWithLampReady());
    // Looking three times must still show only one box; the count of boxes saying "cannot be
    // written" below checks that.
    for (int i = 0; i < 3; ++i) {
        window->session().LookAtJournal();
    }
    EXPECT_NE(Text(app::kJournalStatusLine).find("Journal not written (a folder is where the "
                                                 "journal file should be)"),
              std::string::npos)
        << Text(app::kJournalStatusLine);
    const auto told = boxes.texts();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& text) {
                                return text.find("cannot be written") != std::string::npos;
                            }),
              1)
        << Boxes();
}

TEST_F(PanelTest, AStationThatNeedsItsJournalOpensNothingWhileItCannotBeWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    QDir().mkpath(path);  // a folder where the file should be
    // With Journal/Required set to 1, Open is refused while the journal cannot be written.
    settings->WriteProfileInt("Journal", "Required", 1);
    journal::JournalWriter writer(path, clock, 50ms);
    window->RecordTo(writer);
    // Polls the writer's health until failing matches the wanted state or 15 s pass, and returns
    // whether it matched.
    const auto waitFor = [&writer](bool failing) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (writer.health().failing != failing && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return writer.health().failing == failing;
    };
    ASSERT_TRUE(waitFor(true));
    ASSERT_TRUE(ConnectWithLampReady());
    window->session().LookAtJournal();
    // The Open button's accessible description carries the reason it refuses while the journal
    // fails.
    EXPECT_NE(window->Item(id::OpenShutter)->accessibleDescription().toStdString().find(
                  "[Journal] Required"),
              std::string::npos);
    boxes.Clear();
    ClickAndRun(id::OpenShutter);
    // Open sends the unit nothing and shows exactly one box.
    EXPECT_EQ(Heard(), std::vector<std::string>{});
    ASSERT_EQ(boxes.calls().size(), 1u) << Boxes();
    EXPECT_NE(boxes.texts()[0].find("The exposure journal cannot be written (a folder is where "
                                    "the journal file should be)"),
              std::string::npos)
        << Boxes();

    // The journal can be written again: Open works and says nothing more.
    QDir(path).removeRecursively();
    ASSERT_TRUE(waitFor(false));
    window->session().LookAtJournal();
    EXPECT_TRUE(window->Item(id::OpenShutter)->accessibleDescription().isEmpty());
    boxes.Clear();
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), std::vector<std::string>{"RUN"}) << Boxes();
    window->journal().SetSink(nullptr);  // the writer ends before the window
}

TEST_F(PanelTest, AJournalServerAwayIsToldOnItsLineWithoutABoxAndThePanelWorksOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    QString error;
    // A socket folder with no server in it: refused at once.
    const auto server =
        journal::ParseServerAddress("postgresql://qa@/journal?host=" + dir.path(), error);
    ASSERT_TRUE(server) << error.toStdString();
    journal::JournalSender sender(path, *server, clock, {50ms, 50ms});
    journal::JournalWriter writer(path, clock, 50ms);
    // Each write nudges the sender, so it tries to forward rows without waiting out its own
    // interval.
    writer.SetWrittenListener([&sender] { sender.Nudge(); });
    window->RecordTo(writer);
    window->ForwardTo(sender);
    ASSERT_TRUE(ConnectWithLampReady());
    // Flush waits up to 15 s for the connect and lamp rows to be written, so the sender has rows
    // to forward.
    ASSERT_TRUE(writer.Flush(15s));
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Waits until the sender reports Unreachable with at least two rows waiting, or 15 s pass.
    while ((sender.health().state != journal::JournalSender::State::Unreachable ||
            sender.health().waiting < 2) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    window->session().LookAtJournal();
    const std::string line = Text(app::kJournalServerStatusLine);
    EXPECT_EQ(
        line.rfind("Journal server qa@" + dir.path().toStdString() + "/journal: unreachable since ",
                   0),
        0u)
        << line;
    EXPECT_NE(line.find(" rows waiting (the server refused the connection: it may not be running)"),
              std::string::npos)
        << line;
    // The local journal line shows only its path and no box is shown: a server that cannot be
    // reached does not count as the journal failing.
    EXPECT_EQ(Text(app::kJournalStatusLine), "Journal: " + path.toStdString());
    EXPECT_TRUE(boxes.texts().empty()) << Boxes();
}

}  // namespace
}  // namespace haldra::testing
