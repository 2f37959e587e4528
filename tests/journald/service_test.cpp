// The journal service as a child process, fed by the panel's sink and by
// hand-made messages: rows arrive once and in order, stamped with the
// account that really sent them; a service stopped mid-stream loses and
// doubles nothing; what is no row is refused without harm to the rest.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "journal/process_identity.h"
#include "journal/service_sink.h"
#include "journald/service.h"
#include "platform/clock/clock.h"
#include "tests/journald/journal_service.h"
#include "tests/support/wait_for.h"

namespace haldra {
namespace {

using journal::Entry;
using journal::ServiceSink;
using testing::JournalServiceProcess;
using testing::RawClient;
using testing::VersionsIn;
using testing::WaitFor;
using namespace std::chrono_literals;

// A row that claims to come from elsewhere.
Entry Row(int n, journal::Outcome outcome = journal::Outcome::None) {
    Entry entry;
    entry.id = "row-" + std::to_string(n);
    // A row with no outcome is a Connect and one with any other outcome is Timed, so Row(0,
    // Completed) later gives row-0 a second version of kind Timed.
    entry.kind = outcome == journal::Outcome::None ? journal::Kind::Connect : journal::Kind::Timed;
    entry.outcome = outcome;
    // The operator signed in at the panel is the panel's to say; when the
    // row arrived is the service's.
    entry.station = {"another-host", "someone-else", 1, "claimed", "alice"};
    // Every station field but the operator is a false claim, and the received time is set to 1 so
    // the first test can show that the service replaces both with its own values.
    entry.receivedUtcMs = 1;
    // Row(5) starts at 1'700'000'000'005, so each row's start differs by its number.
    entry.startedUtcMs = 1'700'000'000'000 + n;
    entry.detail = "row " + std::to_string(n);
    return entry;
}

// The versions of the rows put (the journal's own rows left out), as
// "id/revision".
std::vector<std::string> Put(const std::vector<journal::Change>& changes) {
    std::vector<std::string> versions;
    for (const journal::Change& change : changes) {
        // Rows of kind Journal are the journal's own, such as the held-over note, and are dropped
        // so that the list can be compared with Expected.
        if (change.entry.kind != journal::Kind::Journal) {
            // Row 0 written twice yields "row-0/1" and later "row-0/2".
            versions.push_back(change.entry.id + '/' + std::to_string(change.revision));
        }
    }
    return versions;
}

// Builds a half-open range, each at revision 1: Expected(0, 3) gives row-0/1, row-1/1 and row-2/1;
// from >= to gives an empty list.
std::vector<std::string> Expected(int from, int to) {
    std::vector<std::string> versions;
    for (int n = from; n < to; ++n) {
        versions.push_back("row-" + std::to_string(n) + "/1");
    }
    return versions;
}

class JournalServiceTest : public ::testing::Test {
  protected:
    // Retries every 100 ms; what the sink cannot hand over is held in "held" inside the test's
    // folder, which the hand-over test checks is empty at its end.
    ServiceSink::Options SinkOptions() {
        ServiceSink::Options options;
        options.retryInterval = 100ms;
        options.holdFolders = QStringList{folder_.filePath("held")};
        return options;
    }

    // folder_ is declared before service_, so the process's paths point into an existing folder;
    // members are destroyed in reverse, so the child is killed before the folder is removed.
    QTemporaryDir folder_;
    JournalServiceProcess service_{folder_};
    SystemClock clock_;
};

TEST_F(JournalServiceTest, RowsArriveOnceInOrderAsFromTheAccountThatSentThem) {
    // Taken before the start, so each stamp the service gives must fall between this and the
    // moment it is checked.
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(service_.Start());
    {
        ServiceSink sink(service_.socket(), clock_, SinkOptions());
        for (int n = 0; n < 40; ++n) {
            sink.Put(Row(n, journal::Outcome::InProgress));
        }
        // The id does not match the hash of the text, so the service refuses the profile and the
        // sink keeps it rather than dropping it.
        sink.PutProfile({"0f", "not the hash of its text"});  // refused: kept, not written
        sink.Put(Row(0, journal::Outcome::Completed));
        ASSERT_TRUE(sink.Flush(20s));
        // That is 40 first versions plus the second version of row 0; the refused profile counts
        // only as refused.
        EXPECT_EQ(sink.health().sent, 41u);
        EXPECT_EQ(sink.health().refused, 1u);
        EXPECT_FALSE(sink.End().heldIn.isEmpty());  // the refused profile is held
    }
    ASSERT_EQ(service_.Stop(), 0);

    std::vector<std::string> expected;
    for (int n = 0; n < 40; ++n) {
        expected.push_back("row-" + std::to_string(n) + "/1");
    }
    expected.push_back("row-0/2");
    const std::vector<journal::Change> changes = VersionsIn(service_.journal());
    EXPECT_EQ(Put(changes), expected);
    for (const journal::Change& change : changes) {
        // Whatever Row claimed, each stored row carries this process's account, id, host and start
        // key as the service saw them, while the operator stays as the panel gave it.
        EXPECT_EQ(change.entry.station.user, journald::AccountName(::getuid()));
        EXPECT_EQ(change.entry.station.processId, ::getpid());
        EXPECT_EQ(change.entry.station.host, journal::ThisStation().host);
        EXPECT_EQ(change.entry.station.processStart, journal::ProcessStartKey(::getpid()));
        EXPECT_EQ(change.entry.station.operatorName, "alice");
        ASSERT_TRUE(change.entry.receivedUtcMs);
        EXPECT_GE(*change.entry.receivedUtcMs, before);
        EXPECT_LE(*change.entry.receivedUtcMs, QDateTime::currentMSecsSinceEpoch());
    }
    // The reason for the refusal goes to the service's standard error, which is kept in the log
    // file.
    EXPECT_TRUE(service_.Log().contains("the profile's id is not the hash of its text"));
}

TEST_F(JournalServiceTest, AServiceStoppedMidStreamLosesAndDoublesNothing) {
    ASSERT_TRUE(service_.Start());
    ServiceSink sink(service_.socket(), clock_, SinkOptions());
    for (int n = 0; n < 300; ++n) {
        sink.Put(Row(n));
    }
    // Stops only once some rows are taken and, with 300 queued, most likely before all are, so the
    // stop falls mid-stream.
    ASSERT_TRUE(WaitFor([&] { return sink.health().sent >= 50; }));
    ASSERT_EQ(service_.Stop(), 0);
    ASSERT_TRUE(WaitFor([&] { return !sink.NotDurableBecause().empty(); }));
    EXPECT_EQ(sink.NotDurableBecause().rfind("the journal service is not answering: ", 0), 0u)
        << sink.NotDurableBecause();
    // Rows put while the service is down wait in the sink, as the next check shows.
    for (int n = 300; n < 400; ++n) {
        sink.Put(Row(n));
    }
    EXPECT_GT(sink.health().waiting, 0u);

    // Restarts on the same socket and journal; Expected(0, 400) then shows every row exactly once,
    // since a doubled row would appear as revision 2.
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(sink.Flush(20s));
    EXPECT_TRUE(sink.NotDurableBecause().empty());
    EXPECT_GE(sink.health().episodes, 1u);
    EXPECT_TRUE(sink.End().heldIn.isEmpty());
    ASSERT_EQ(service_.Stop(), 0);
    EXPECT_EQ(Put(VersionsIn(service_.journal())), Expected(0, 400));
}

TEST_F(JournalServiceTest, TheSinkTellsWhenTheServiceCannotWriteItsJournal) {
    // Its folder is a file: the journal can be neither made nor held.
    QFile blocker(folder_.filePath("blocker"));
    // A plain file named "blocker" makes "blocker/journal.sqlite" impossible to create.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    service_.SetJournal(folder_.filePath("blocker/journal.sqlite"));
    ASSERT_TRUE(service_.Start());
    ServiceSink sink(service_.socket(), clock_, SinkOptions());
    int n = 0;
    // Each try puts a fresh row (n++ keeps the ids apart) and flushes, until the service's answer
    // makes the sink report that it is not durable.
    ASSERT_TRUE(WaitFor([&] {
        sink.Put(Row(n++));
        return sink.Flush(20s) && !sink.NotDurableBecause().empty();
    }));
    EXPECT_EQ(sink.NotDurableBecause().rfind("the journal service cannot write the journal: ", 0),
              0u)
        << sink.NotDurableBecause();
    // The service did answer, so the sink counts itself as working and blames only the service's
    // journal.
    EXPECT_FALSE(sink.health().failing);
    EXPECT_TRUE(sink.End().heldIn.isEmpty());  // the service has them, not the panel
    EXPECT_EQ(service_.Stop(), 0);
    EXPECT_TRUE(service_.Log().contains("could not be written")) << service_.Log().toStdString();
}

TEST_F(JournalServiceTest, RowsTheServiceNeverTookAreHeldAndHandedOverAtTheNextStart) {
    {
        // No service is running yet, so this sink cannot connect and all 5 rows end unwritten and
        // held.
        ServiceSink sink(service_.socket(), clock_, SinkOptions());
        for (int n = 0; n < 5; ++n) {
            sink.Put(Row(n));
        }
        ASSERT_TRUE(WaitFor([&] { return !sink.NotDurableBecause().empty(); }));
        const journal::JournalWriter::Ending ending = sink.End();
        EXPECT_EQ(ending.unwritten, 5u);
        EXPECT_FALSE(ending.heldIn.isEmpty()) << ending.holdProblem.toStdString();
    }
    // The next sink, once connected, hands over the 5 held rows with row 5, so the journal holds
    // rows 0 to 5.
    ASSERT_TRUE(service_.Start());
    {
        ServiceSink sink(service_.socket(), clock_, SinkOptions());
        sink.Put(Row(5));
        ASSERT_TRUE(sink.Flush(20s));
        EXPECT_TRUE(sink.End().heldIn.isEmpty());
    }
    ASSERT_EQ(service_.Stop(), 0);
    const std::vector<journal::Change> changes = VersionsIn(service_.journal());
    EXPECT_EQ(Put(changes), Expected(0, 6));
    ASSERT_FALSE(changes.empty());
    // The journal's own row recording the hand-over comes first, before any row handed over.
    EXPECT_EQ(changes.front().entry.kind, journal::Kind::Journal);
    EXPECT_NE(changes.front().entry.detail.find("5 journal records held over"), std::string::npos)
        << changes.front().entry.detail;
    // Held files that have been handed over are removed from the folder.
    EXPECT_TRUE(QDir(folder_.filePath("held")).entryList(QDir::Files).isEmpty());
}

TEST_F(JournalServiceTest, WhatIsNoRowIsRefusedAndTheServiceServesOn) {
    ASSERT_TRUE(service_.Start());
    const QByteArray good = journal::RowMessage(Row(1));
    {
        RawClient client(service_.socket());
        ASSERT_TRUE(client.connected());
        // Each malformed line is paired with a word that its error answer must contain.
        const struct {
            const char* line;
            const char* because;
        } kRefused[] = {
            {"", "not JSON"},
            {"{\"entry\": {\"id\": \"x\"", "not JSON"},
            {"[1, 2]", "not a JSON object"},
            {"{\"entry\": {\"id\": \"x\"}, \"profile\": {}}", "one row"},
            {"{\"entry\": {\"id\": \"x\", \"kind\": \"teleport\"}}", "kind"},
            {"{\"entry\": {\"id\": \"x\", \"step\": 1e12}}", "step"},
            {"{\"entry\": {\"id\": \"x\", \"step\": 1.5}}", "step"},
            {"{\"entry\": {\"id\": \"x\", \"detail\": 7}}", "detail"},
            {"{\"entry\": {\"id\": \"x\", \"os_user\": [\"root\"]}}", "os_user"},
            {"{\"entry\": {\"id\": \"x\", \"new_column\": 1}}", "new_column"},
            {"{\"entry\": {\"kind\": \"connect\"}}", "no id"},
        };
        for (const auto& each : kRefused) {
            // A newline ends each message, the empty line included.
            ASSERT_TRUE(client.Send(QByteArray(each.line) + '\n'));
            const std::string answer = client.Answer();
            EXPECT_NE(answer.find("\"error\""), std::string::npos) << each.line;
            EXPECT_NE(answer.find(each.because), std::string::npos) << each.line << ": " << answer;
        }
        // The same connection goes on.
        ASSERT_TRUE(client.Send(good));
        // After all eleven refusals the same connection still takes a good row.
        EXPECT_EQ(client.Answer(), "{\"ok\":true}");
    }
    {
        // Longer than any message may be: refused, and the connection closed.
        RawClient client(service_.socket());
        // The service may close before the last bytes are in: not asked.
        client.Send(QByteArray(journal::kMaxMessageBytes, 'x'));
        // The first answer is the refusal; the empty second answer shows the service closed the
        // connection.
        EXPECT_NE(client.Answer().find("longer than"), std::string::npos);
        EXPECT_EQ(client.Answer(), "");
    }
    {
        // Cut short: nothing of it is written.
        RawClient client(service_.socket());
        // Dropping the last two bytes leaves a message that never ends before the client closes.
        ASSERT_TRUE(client.Send(journal::RowMessage(Row(2)).chopped(2)));
        client.Close();
    }
    ServiceSink sink(service_.socket(), clock_, SinkOptions());
    sink.Put(Row(3));
    ASSERT_TRUE(sink.Flush(20s));
    EXPECT_TRUE(service_.Running());
    ASSERT_EQ(service_.Stop(), 0);
    // Only rows 1 and 3 were written: nothing refused, over-long or cut short reached the journal.
    EXPECT_EQ(Put(VersionsIn(service_.journal())),
              (std::vector<std::string>{"row-1/1", "row-3/1"}));
    const QString log = service_.Log();
    EXPECT_TRUE(log.contains("teleport") || log.contains("kind")) << log.toStdString();
    EXPECT_TRUE(log.contains("closed in the middle of a message")) << log.toStdString();
}

TEST_F(JournalServiceTest, ARowSentAgainAfterItsAnswerWasLostChangesNothing) {
    ASSERT_TRUE(service_.Start());
    Entry changed = Row(1);
    changed.detail = "changed";
    // The same row sent twice and then a changed row sent twice leave only two versions, since an
    // identical resend adds no revision.
    for (const Entry& row : {Row(1), Row(1), changed, changed}) {
        // A connection each, as a panel's sink makes anew after one is lost.
        RawClient client(service_.socket());
        ASSERT_TRUE(client.Send(journal::RowMessage(row)));
        EXPECT_EQ(client.Answer(), "{\"ok\":true}");
    }
    ASSERT_EQ(service_.Stop(), 0);
    EXPECT_EQ(Put(VersionsIn(service_.journal())),
              (std::vector<std::string>{"row-1/1", "row-1/2"}));
}

TEST_F(JournalServiceTest, AnAccountHoldingManyConnectionsIsRefusedMore) {
    ASSERT_TRUE(service_.Start());
    std::vector<std::unique_ptr<RawClient>> held;
    // Sixteen connections from this one account are held open.
    for (int n = 0; n < 16; ++n) {
        held.push_back(std::make_unique<RawClient>(service_.socket()));
        // Answered, so taken in by the service before the next.
        ASSERT_TRUE(held.back()->Send(journal::RowMessage(Row(n))));
        ASSERT_EQ(held.back()->Answer(), "{\"ok\":true}");
    }
    RawClient more(service_.socket());
    // The seventeenth is refused with a reason and then closed, as the empty second answer shows.
    EXPECT_NE(more.Answer().find("too many connections"), std::string::npos);
    EXPECT_EQ(more.Answer(), "");
    // Letting one go makes room, so the sink, run by the same account, can connect and flush.
    held.pop_back();
    ServiceSink sink(service_.socket(), clock_, SinkOptions());
    sink.Put(Row(16));
    EXPECT_TRUE(sink.Flush(20s));
}

TEST_F(JournalServiceTest, TheServiceManagersSocketIsServed) {
    // The test makes the listening socket itself, as a service manager would, and hands it to the
    // service.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = service_.socket().toUtf8();
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    // Spawn places the listener on fd 3 in the child without close-on-exec, so the parent's copy
    // can be closed right after.
    service_.StartActivated(listener);
    ::close(listener);

    ServiceSink sink(service_.socket(), clock_, SinkOptions());
    sink.Put(Row(1));
    ASSERT_TRUE(sink.Flush(20s)) << service_.Log().toStdString();
    EXPECT_TRUE(sink.End().heldIn.isEmpty());
    ASSERT_EQ(service_.Stop(), 0);
    EXPECT_EQ(Put(VersionsIn(service_.journal())), (std::vector<std::string>{"row-1/1"}));
    // The manager's socket is its to remove, not the service's.
    EXPECT_TRUE(QFile::exists(service_.socket()));
}

// The plant's server comes from the station's configuration when no
// option names one; a value that is no server address stops the start
// with the file's name, rather than keep the journal unsent unsaid.
TEST_F(JournalServiceTest, TheStationsConfigurationNamesThePlantsServer) {
    const struct {
        const char* server;
        bool starts;
        const char* said;
    } cases[] = {
        {"postgresql://station@/journal?host=/nonexistent", true, "passed on to"},
        {"ftp://somewhere/journal", false, "[Journal] Server"},
    };
    // Each case gets its own folder and process, so no case's configuration or log reaches the
    // other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        QTemporaryDir folder;
        JournalServiceProcess service(folder);
        QFile config(service.config());
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // The configuration is written before the start, since the service reads it only when it
        // starts.
        config.write(QByteArray("[Journal]\nServer = ") + c.server + "\n");
        config.close();
        // The first address is well formed though no server is there, so the service still starts
        // and logs "passed on to"; the second is not one it takes and stops the start.
        if (c.starts) {
            ASSERT_TRUE(service.Start()) << service.Log().toStdString();
            EXPECT_EQ(service.Stop(), 0);
        } else {
            // Exit status 2 is the refused start; -1 would mean the process did not exit by
            // itself.
            EXPECT_EQ(service.StartToFail(), 2);
        }
        EXPECT_TRUE(service.Log().contains(c.said)) << service.Log().toStdString();
    }
}

}  // namespace
}  // namespace haldra
