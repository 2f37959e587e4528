// The unit session with no window: what a remote front end would do. It
// opens the port, talks to the simulated unit over a real pseudo-terminal,
// and sees the status through the session's signals; the journal's
// recorder, which the session keeps, writes the rows.
#include "unit/unit_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journal/recorder.h"
#include "sim/simulator.h"
#include "tests/journal/recording_sink.h"

namespace haldra::unit {
namespace {

class UnitSessionTest : public ::testing::Test {
  protected:
    // Starts the simulator, keeps a raw pointer to the recorder before the session takes it, and
    // wires the signals before opening the port, so nothing told from then on is missed.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        auto owned = std::make_unique<journal::Recorder>(ProgramClock(), journal::Station{});
        recorder = owned.get();
        recorder->SetSink(&sink);
        session = std::make_unique<UnitSession>(std::move(owned));
        // Each status told is kept with its change, so the two vectors grow together.
        QObject::connect(session.get(), &UnitSession::statusChanged,
                         [this](const UnitStatus& status, const StatusChange& change) {
                             seen.push_back(status);
                             changes.push_back(change);
                         });
        QObject::connect(session.get(), &UnitSession::linkLost, [this] { ++linkLostTold; });
        ASSERT_TRUE(session->OpenDevice(simulator.slavePath()));
    }

    // No warm-up, so the simulated lamp has nothing to wait out.
    static sim::SimulatorConfig Config() {
        sim::SimulatorConfig config;
        config.unit.warmupMs = 0;
        return config;
    }

    // Polls as a client would, every 25 ms, until done says so or 5 s.
    template <typename Done>
    bool PollUntil(Done done) {
        // 200 polls 25 ms apart make the 5 s; a poll with no status counts as not done.
        for (int i = 0; i < 200; ++i) {
            const auto status = session->PollStatus();
            if (status && done(*status)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // Takes a pointer to a member, so one helper can look for any flag, such as shutterOpened, in
    // every change told so far.
    bool AnyChange(bool StatusChange::*flag) const {
        for (const StatusChange& change : changes) {
            if (change.*flag) {
                return true;
            }
        }
        return false;
    }

    // Declared before the session, so it is destroyed after it.
    sim::Simulator simulator{Config()};
    testing::RecordingSink sink;
    // Owned by the session.
    journal::Recorder* recorder = nullptr;
    std::unique_ptr<UnitSession> session;
    std::vector<UnitStatus> seen;
    std::vector<StatusChange> changes;
    int linkLostTold = 0;
};

TEST_F(UnitSessionTest, ATimedExposureRunsThroughTheSessionAloneAndIsRecordedAsItHappened) {
    ASSERT_TRUE(session->Connect());
    ASSERT_TRUE(session->Local());
    ASSERT_TRUE(session->LampOn());
    ASSERT_TRUE(PollUntil([](const UnitStatus& s) { return s.lamp() == Lamp::Ready; }));
    EXPECT_TRUE(AnyChange(&StatusChange::lampSwitchedOn));
    ASSERT_TRUE(session->SetIrisLevel(40));
    ASSERT_TRUE(session->SetExposureTime(3));

    ExposureSettings settings;
    settings.tenths = 3;
    settings.mode = IntensityMode::Level;
    settings.setpoint = 40;
    ASSERT_TRUE(session->StartExposure(true, settings));
    // Requiring the opened flag keeps a poll made before the shutter opens from ending the wait at
    // once.
    ASSERT_TRUE(PollUntil([this](const UnitStatus& s) {
        return !s.shutterOpen && AnyChange(&StatusChange::shutterOpened);
    }));
    EXPECT_TRUE(AnyChange(&StatusChange::shutterClosed));
    // The session's last status is the last one told through the signal.
    EXPECT_EQ(session->lastStatus(), seen.back());

    // One timed row, completed, written by the recorder the session keeps.
    const auto rows = sink.RowsOf(journal::Kind::Timed);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, journal::Outcome::Completed) << rows[0].detail;
    EXPECT_EQ(linkLostTold, 0);
}

TEST_F(UnitSessionTest, WhileTheRecordSaysNoExposureMayStartNothingIsSent) {
    // With the journal required and the sink not durable, a start is refused before anything
    // reaches the wire. The frame count stays put, and the refusal carries the sink's reason.
    recorder->RequireJournal(true);
    sink.notDurable = "the disk is full";
    const std::size_t before = simulator.FrameCount();
    const Ack refused = session->StartExposure(false, {});
    EXPECT_TRUE(refused.RefusedWith(Refusal::NotSent));
    EXPECT_NE(session->StartRefusal().find("the disk is full"), std::string::npos);
    EXPECT_EQ(simulator.FrameCount(), before);
    EXPECT_TRUE(sink.RowsOf(journal::Kind::Shutter).empty());
}

TEST_F(UnitSessionTest, ASilentUnitIsToldAsLinkLostOnceUntilThePortIsOpenedAgain) {
    // Silence returns no answer from the poll and from a reading alike, but linkLost is told only
    // once.
    simulator.SetSilent(true);
    EXPECT_TRUE(session->PollStatus().noAnswer());
    EXPECT_TRUE(session->IrisLevel().noAnswer());
    EXPECT_EQ(linkLostTold, 1);
    EXPECT_TRUE(seen.empty());  // silence is no status

    // Reopening the port lets the next silent call tell it again, making two.
    session->ClosePort();
    ASSERT_TRUE(session->OpenDevice(simulator.slavePath()));
    EXPECT_TRUE(session->Close().noAnswer());
    EXPECT_EQ(linkLostTold, 2);
}

TEST_F(UnitSessionTest, EveryReadingIsToldWithTheValueTheUnitGaveAndSilenceIsNot) {
    std::vector<std::pair<Reading, double>> told;
    QObject::connect(session.get(), &UnitSession::valueRead,
                     [&told](Reading reading, double value) { told.emplace_back(reading, value); });
    ASSERT_TRUE(session->Connect());
    ASSERT_TRUE(session->SetIrisLevel(40));
    ASSERT_TRUE(session->SetExposureTime(35));
    // The power read back only needs to be near 1.25, so the expected pair takes the value read.
    ASSERT_TRUE(session->SetPowerSetpoint(1.25));

    const auto iris = session->IrisLevel();
    const auto tenths = session->ExposureTime();
    const auto power = session->PowerSetpoint();
    const auto hours = session->LampHours();
    const auto guide = session->LightGuide();
    ASSERT_TRUE(iris && tenths && power && hours && guide);
    // Told once per reading in call order, each with the value the call returned.
    const std::vector<std::pair<Reading, double>> expected = {
        {Reading::IrisLevel, 40},
        {Reading::ExposureTime, 35},
        {Reading::PowerSetpoint, *power},
        {Reading::LampHours, hours->hours},
        {Reading::LightGuide, *guide},
    };
    EXPECT_EQ(told, expected);
    EXPECT_NEAR(*power, 1.25, 0.01);

    // A silent reading tells nothing, so the five pairs stay.
    simulator.SetSilent(true);
    EXPECT_TRUE(session->Intensity().noAnswer());
    EXPECT_EQ(told.size(), expected.size());
}

TEST_F(UnitSessionTest, TheJournalsHealthIsToldWhenItChangesWithWhetherAnExposureMayStart) {
    int argc = 0;
    const QCoreApplication app(argc, nullptr);  // the session's look is on a timer
    std::vector<JournalHealth> told;
    QObject::connect(session.get(), &UnitSession::journalHealth,
                     [&told](const JournalHealth& health) { told.push_back(health); });
    JournalHealth file;
    file.kept = true;
    file.path = "/var/tmp/journal.sqlite";
    session->WatchJournal([&file] { return file; });
    // LookAtJournal reads the health through the watched function and tells it only when it
    // differs from the last one told.
    session->LookAtJournal();
    ASSERT_EQ(told.size(), 1u);  // told at once, and not again while nothing changed
    EXPECT_EQ(told[0].path, file.path);
    EXPECT_TRUE(told[0].startRefusal.empty());

    // An unreachable server changes the health, so it is told again with the waiting count.
    file.server = JournalHealth::Server{JournalHealth::Server::State::Unreachable, 1000, 12,
                                        "the server refused the connection", 0};
    session->LookAtJournal();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].server->waiting, 12);

    // The record refuses a start: the look tells it, and Open sends nothing.
    recorder->RequireJournal(true);
    sink.notDurable = "the disk is full";
    // The file's health is unchanged, but the recorder now refuses a start, which alone makes a
    // new health to tell.
    session->LookAtJournal();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_NE(told[2].startRefusal.find("the disk is full"), std::string::npos);
    EXPECT_TRUE(session->StartExposure(false, {}).RefusedWith(Refusal::NotSent));
}

}  // namespace
}  // namespace haldra::unit
