// Reading the station's journal through its service: a reader gets a
// sealed copy that holds every row as one moment saw it, keyed as the
// service's own file keys them; rows keep coming while copies are made;
// a reader that never reads holds up nobody; and when there is no copy to
// be had, the reader is told why in words, haldra-cli included.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal_query.h"
#include "journal/service_sink.h"
#include "journal/service_snapshot.h"
#include "journal/version_chain.h"
#include "platform/clock/clock.h"
#include "tests/journald/journal_service.h"
#include "tests/support/wait_for.h"

namespace haldra {
namespace {

using journal::Entry;
using journal::JournalSource;
using journal::ReadOnlyJournal;
using journal::ServiceSink;
using testing::JournalServiceProcess;
using testing::RawClient;
using testing::WaitFor;
using namespace std::chrono_literals;

Entry Row(int n) {
    Entry entry;
    entry.id = "row-" + std::to_string(n);
    entry.kind = journal::Kind::Connect;
    entry.station = {"host", "user", 1, "start", ""};
    entry.startedUtcMs = 1'700'000'000'000 + n;
    entry.detail = "row " + std::to_string(n);
    return entry;
}

// The rows put (the journal's own rows left out) as "rowid id", in the
// order the file keeps them.
std::vector<std::string> Rows(QSqlDatabase& db) {
    std::vector<std::string> rows;
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec("SELECT rowid, id FROM entries WHERE id LIKE 'row-%' ORDER BY rowid"));
    while (query.next()) {
        rows.push_back(query.value(0).toString().toStdString() + ' ' +
                       query.value(1).toString().toStdString());
    }
    return rows;
}

JournalSource ServiceSource(const QString& socket) {
    return JournalSource{QString(), std::nullopt, socket};
}

class SnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.Start()) << service_.Log().toStdString(); }

    std::unique_ptr<ServiceSink> Sink() {
        ServiceSink::Options options;
        options.retryInterval = 100ms;
        options.holdFolders = QStringList{folder_.filePath("held")};
        return std::make_unique<ServiceSink>(service_.socket(), clock_, options);
    }
    // Puts rows [from, to) and waits until the service answered for them.
    void Put(ServiceSink& sink, int from, int to) {
        for (int n = from; n < to; ++n) {
            sink.Put(Row(n));
        }
        ASSERT_TRUE(sink.Flush(20s));
    }

    QTemporaryDir folder_;
    JournalServiceProcess service_{folder_};
    SystemClock clock_;
};

// The rows answered for are in the copy, read-only and in the file's own
// keys (a window's pages break ties by rowid); an open reader keeps its
// moment, and opening again takes a new one.
TEST_F(SnapshotTest, ARowAnsweredForIsReadBackThroughTheServiceAsTheFileKeepsIt) {
    auto sink = Sink();
    Put(*sink, 0, 30);
    ReadOnlyJournal reader(ServiceSource(service_.socket()));
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    EXPECT_EQ(reader.source().Describe(),
              "the station's journal (through haldra-journald at " + service_.socket() + ")");
    const std::vector<std::string> first = Rows(reader.database());
    ASSERT_EQ(first.size(), 30u);
    EXPECT_TRUE(journal::VerifyFile(reader.database()).fits);
    {
        QSqlQuery write(reader.database());
        EXPECT_FALSE(write.exec("DELETE FROM entries"));
    }

    Put(*sink, 30, 40);
    EXPECT_EQ(Rows(reader.database()), first);  // the moment it was opened
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    const std::vector<std::string> second = Rows(reader.database());
    EXPECT_EQ(second.size(), 40u);
    reader.database().close();

    sink.reset();
    ASSERT_EQ(service_.Stop(), 0);
    ReadOnlyJournal file(service_.journal());
    ASSERT_TRUE(file.Open()) << file.error().toStdString();
    EXPECT_EQ(Rows(file.database()), second);
}

// Copies taken while a panel keeps writing: each is a whole journal of
// some moment (its chain sound, its rows a beginning of those sent, in
// order), later ones hold more, and the rows go on being answered.
TEST_F(SnapshotTest, CopiesTakenWhileRowsKeepComingAreEachWhole) {
    auto sink = Sink();
    constexpr int kRows = 3000;
    for (int n = 0; n < kRows; ++n) {
        sink->Put(Row(n));
    }
    std::size_t last = 0;
    int copies = 0;
    while (copies < 6 && last < static_cast<std::size_t>(kRows)) {
        ReadOnlyJournal reader(ServiceSource(service_.socket()));
        ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
        ++copies;
        const journal::ChainCheck check = journal::VerifyFile(reader.database());
        EXPECT_TRUE(check.fits) << check.Text().toStdString();
        QSqlQuery query(reader.database());
        ASSERT_TRUE(query.exec("SELECT id FROM entries WHERE id LIKE 'row-%' ORDER BY rowid"));
        std::size_t count = 0;
        while (query.next()) {
            ASSERT_EQ(query.value(0).toString().toStdString(), "row-" + std::to_string(count));
            ++count;
        }
        EXPECT_GE(count, last);
        last = count;
    }
    EXPECT_GT(copies, 1);
    ASSERT_TRUE(sink->Flush(30s));
    EXPECT_EQ(sink->health().sent, static_cast<std::uint64_t>(kRows));
}

// A reader that asks and never reads, or never even asks, leaves the
// service serving others; an account holds a few copies at once and no
// more, and one let go of makes room.
TEST_F(SnapshotTest, ReadersThatNeverReadHoldUpNobody) {
    auto sink = Sink();
    Put(*sink, 0, 5);
    RawClient silent(service_.socket());
    ASSERT_TRUE(silent.connected());
    std::vector<std::unique_ptr<RawClient>> holding;
    for (int n = 0; n < 4; ++n) {
        holding.push_back(std::make_unique<RawClient>(service_.socket()));
        ASSERT_TRUE(holding.back()->Send("{\"snapshot\": true}\n"));
    }
    Put(*sink, 5, 10);

    QString error;
    ASSERT_TRUE(WaitFor([&] {
        journal::FetchServiceSnapshot(service_.socket(), error);
        return error.contains("too many snapshots");
    })) << error.toStdString();
    EXPECT_TRUE(error.startsWith("the journal service refused: ")) << error.toStdString();

    holding.pop_back();
    ReadOnlyJournal reader(ServiceSource(service_.socket()));
    ASSERT_TRUE(WaitFor([&] { return reader.Open(); })) << reader.error().toStdString();
    EXPECT_EQ(Rows(reader.database()).size(), 10u);

    // Anything after the request ends the connection, answered or not.
    RawClient chatty(service_.socket());
    ASSERT_TRUE(chatty.Send("{\"snapshot\": true}\n" + journal::RowMessage(Row(99))));
    EXPECT_EQ(chatty.Answer(), "");
    EXPECT_TRUE(service_.Running());
}

// No copy to be had: the reader says why in words, not with a code.
TEST(SnapshotWithoutService, TheReaderIsToldWhyThereIsNoCopy) {
    QTemporaryDir folder;
    const QString nothing = folder.filePath("nothing.sock");
    // A socket left behind by a service that is gone.
    const QString stale = folder.filePath("stale.sock");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = stale.toUtf8();
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // A service whose journal cannot even be made.
    JournalServiceProcess blocked(folder);
    QFile blocker(folder.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocked.SetJournal(folder.filePath("blocker/journal.sqlite"));
    ASSERT_TRUE(blocked.Start());

    const std::pair<QString, QString> cases[] = {
        {nothing, "the journal service is not running at " + nothing},
        {stale, "the journal service is not running at " + stale},
        {blocked.socket(), "the journal service refused: there is no journal yet"},
    };
    for (const auto& [socket, said] : cases) {
        SCOPED_TRACE(socket.toStdString());
        ReadOnlyJournal reader(ServiceSource(socket));
        EXPECT_FALSE(reader.Open());
        EXPECT_EQ(reader.error(), said);
        EXPECT_FALSE(reader.database().isOpen());
    }
}

TEST(SnapshotWithoutService, AServiceThatNeverAnswersIsGivenUpOn) {
    QTemporaryDir folder;
    const QString path = folder.filePath("mute.sock");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toUtf8();
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // taken into the backlog, never answered
    QString error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(journal::FetchServiceSnapshot(path, error, 300ms).valid());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(error, "the journal service at " + path + " did not answer within 1 s");
    ::close(listener);
}

struct CliRun {
    int exitCode = -1;
    std::string out;
};

CliRun RunCli(const std::string& arguments) {
    CliRun run;
    FILE* pipe =
        ::popen((std::string(HALDRA_CLI_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.out += buffer;
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(SnapshotTest, TheCliListsTheJournalThroughTheService) {
    auto sink = Sink();
    Put(*sink, 0, 3);
    const std::string socket = "'" + service_.socket().toStdString() + "'";
    const CliRun listed = RunCli("--journal --format json --journal-service " + socket);
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    for (int n = 0; n < 3; ++n) {
        EXPECT_NE(listed.out.find("\"id\":\"row-" + std::to_string(n) + "\""), std::string::npos)
            << listed.out;
    }
    const CliRun verified = RunCli("--journal --verify --journal-service=" + socket);
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_EQ(verified.out.rfind("verified: ", 0), 0u) << verified.out;

    ASSERT_EQ(service_.Stop(), 0);
    const CliRun gone = RunCli("--journal --journal-service " + socket);
    EXPECT_EQ(gone.exitCode, 4);
    EXPECT_EQ(gone.out,
              "haldra-cli: cannot read the station's journal (through haldra-journald at " +
                  service_.socket().toStdString() + "): the journal service is not running at " +
                  service_.socket().toStdString() + "\n");
    EXPECT_EQ(RunCli("--journal --journal-service " + socket + " --journal-file x").exitCode, 2);
}

}  // namespace
}  // namespace haldra
