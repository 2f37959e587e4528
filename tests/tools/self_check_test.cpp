// haldra-cli --self-check as IT runs it to qualify an installation: each
// check says PASS, FAIL or SKIP and what it found, and the exit status
// tells whether any failed. The machine running the tests is a personal PC
// (the station's file is compiled in); the journal service is a real one,
// started for the test, and the journals are files written by the store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "journal/journal_store.h"
#include "journal/service_sink.h"
#include "platform/clock/clock.h"
#include "tests/journald/journal_service.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_config_home.h"
#include "tools/cli/self_check.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kStationConfig[] = "/etc/haldra-control-panel/haldra-control-panel.conf";

journal::Entry Row(int n) {
    journal::Entry entry;
    entry.id = "row-" + std::to_string(n);
    entry.kind = journal::Kind::Connect;
    entry.station = {"host", "user", 1, "start", ""};
    entry.startedUtcMs = 1'700'000'000'000 + n;
    entry.detail = "row " + std::to_string(n);
    return entry;
}

void WriteJournal(const QString& path, int rows) {
    QDir().mkpath(QFileInfo(path).path());
    journal::JournalStore store(path, "self-check-writer");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened)
        << store.error().toStdString();
    for (int n = 0; n < rows; ++n) {
        ASSERT_TRUE(store.Write(Row(n))) << store.error().toStdString();
    }
}

// As a person with the sqlite3 shell would change the file.
void Tamper(const QString& path, const QStringList& statements) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
}

struct Report {
    int exitCode = -1;
    std::string out;
    std::string err;

    // The line of the check named, empty when there is none.
    std::string Line(const std::string& check) const {
        std::size_t start = 0;
        while (start < out.size()) {
            const std::size_t end = out.find('\n', start);
            const std::string line = out.substr(start, end - start);
            if (line.size() > 6 && line.compare(6, check.size() + 2, check + "  ") == 0) {
                return line;
            }
            start = end == std::string::npos ? out.size() : end + 1;
        }
        return {};
    }
};

// env lets a case set PATH, where the other programs are looked for.
Report SelfCheck(const std::string& arguments, const std::string& env = "") {
    const CommandRun run = RunCommand((env.empty() ? "" : "env " + env + " ") + HALDRA_CLI_PROGRAM +
                                      " --self-check " + arguments);
    return {run.exitCode, run.out.toStdString(), run.err};
}

class SelfCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The checks read the machine's station file: on a station the
        // cases below would not be a personal PC's.
        if (QFileInfo::exists(kStationConfig)) {
            GTEST_SKIP() << kStationConfig << " exists: this machine is no personal PC";
        }
    }

    TempConfigHome home;  // the account's own journal, none until a case writes it
    QTemporaryDir folder;
};

struct Expected {
    std::string check;
    std::string verdict;
    std::string found;  // a part of what it found, in its words
};

void ExpectReport(const Report& run, int exitCode, const std::vector<Expected>& expected) {
    EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
    for (const Expected& e : expected) {
        const std::string line = run.Line(e.check);
        EXPECT_EQ(line.rfind(e.verdict + "  ", 0), 0u) << e.check << ":\n" << run.out;
        EXPECT_NE(line.find(e.found), std::string::npos) << e.check << ":\n" << run.out;
    }
}

// Every check reports on each kind of installation the tests can make: a
// check that cannot be made is skipped, one that finds a fault fails the
// run with the fault in words, and the summary counts them.
TEST_F(SelfCheckTest, EachCheckReportsWhatItFound) {
    JournalServiceProcess service(folder);
    ASSERT_TRUE(service.Start()) << service.Log().toStdString();
    {
        SystemClock clock;
        journal::ServiceSink::Options options;
        options.retryInterval = 100ms;
        options.holdFolders = QStringList{folder.filePath("held")};
        journal::ServiceSink sink(service.socket(), clock, options);
        for (int n = 0; n < 5; ++n) {
            sink.Put(Row(n));
        }
        ASSERT_TRUE(sink.Flush(20s));
    }
    const QString altered = folder.filePath("altered.sqlite");
    WriteJournal(altered, 3);
    Tamper(altered, {"DROP TRIGGER entry_versions_kept_update",
                     "UPDATE entry_versions SET detail = 'row 9' WHERE id = 'row-1'",
                     "UPDATE entries SET detail = 'row 9' WHERE id = 'row-1'"});
    const std::string nobody = folder.filePath("nobody.sock").toStdString();
    // No other program of the installation to be found: an older one on
    // this machine's PATH would fail the program check.
    QDir().mkpath(folder.filePath("no-programs"));
    const std::string noPrograms = "PATH='" + folder.filePath("no-programs").toStdString() + "'";

    struct Case {
        const char* what;
        std::string arguments;
        bool ownJournal;  // the account's default journal written first
        int exitCode;
        std::vector<Expected> expected;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"a personal PC without a journal",
         "",
         false,
         0,
         {{"program", "PASS", "haldra-cli " HALDRA_VERSION},
          {"configuration", "PASS", "absent: a personal PC"},
          {"journal service", "SKIP", "personal PC"},
          {"journal chain", "SKIP", "no journal at " + home.journalFile().string()},
          {"journal server", "SKIP", "none set"},
          {"sign-in (PAM)", "SKIP", "personal PC"}},
         "2 passed, 0 failed, 4 skipped"},
        {"a personal PC with its own journal",
         "",
         true,
         0,
         {{"journal chain", "PASS", "verified: 3 versions"},
          {"journal chain", "PASS", home.journalFile().string()}},
         "3 passed, 0 failed, 3 skipped"},
        {"a running service with rows",
         "--journal-service " + service.socket().toStdString(),
         false,
         0,
         {{"journal service", "PASS", service.socket().toStdString() + ": handed a copy"},
          {"journal chain", "PASS", "verified: 5 versions"},
          {"journal chain", "PASS", "through haldra-journald at"}},
         "4 passed, 0 failed, 2 skipped"},
        {"a socket nobody listens at",
         "--journal-service=" + nobody,
         false,
         1,
         {{"journal service", "FAIL", "not running at " + nobody},
          {"journal chain", "FAIL", "cannot read"}},
         "2 passed, 2 failed, 2 skipped"},
        {"a journal altered after it was written",
         "--journal-file '" + altered.toStdString() + "'",
         false,
         1,
         {{"journal chain", "FAIL", "entry row-1 revision 1: hash differs"},
          {"journal service", "SKIP", "personal PC"}},
         "2 passed, 1 failed, 3 skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ownJournal) {
            WriteJournal(QString::fromStdString(home.journalFile().string()), 3);
        }
        const Report run = SelfCheck(c.arguments, noPrograms);
        ExpectReport(run, c.exitCode, c.expected);
        EXPECT_NE(run.out.find("\n" + c.summary + "\n"), std::string::npos) << run.out;
        QFile::remove(QString::fromStdString(home.journalFile().string()));
    }
}

// The other programs of the installation are asked their version where
// the package puts them beside this one or on PATH: one that gives none is
// said and passes, one of another version is half an upgrade and fails.
TEST_F(SelfCheckTest, TheOtherProgramsVersionsAreAskedAndMustMatch) {
    const QString bin = folder.filePath("bin");
    QDir().mkpath(bin);
    const auto program = [&](const char* name, const char* says) {
        QFile script(bin + '/' + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + says + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const std::string journald = QFileInfo(HALDRA_JOURNALD).path().toStdString();
    const std::string path = "PATH='" + bin.toStdString() + ":" + journald + ":/usr/bin:/bin'";

    program("haldra-control-panel", "echo 'unknown option --version' >&2; exit 2");
    ExpectReport(
        SelfCheck("", path), 0,
        {{"program", "PASS",
          "haldra-control-panel (" + bin.toStdString() + "/haldra-control-panel) has no --version"},
         {"program", "PASS", "haldra-journald " HALDRA_VERSION " (" + journald}});

    program("haldra-control-panel", "echo 'haldra-control-panel 0.0.1'");
    ExpectReport(SelfCheck("", path), 1,
                 {{"program", "FAIL",
                   "haldra-control-panel 0.0.1 (" + bin.toStdString() +
                       "/haldra-control-panel), not this program's version"}});
}

// The station's file is compiled in, so its check is run here on files of
// the test's own: every value the panel would quietly replace by its
// default, or a group that would give nobody a role, fails with the value
// named; what the later checks need is taken from it.
TEST(SelfCheckStationFileTest, ValuesThePanelWouldNotTakeAsWrittenFail) {
    struct Case {
        const char* what;
        const char* text;
        cli::Verdict verdict;
        std::vector<std::string> found;
        bool atStation;
    };
    const char* const kGroups =
        "[Roles]\nOperator Group = root\nProcess Engineer Group = root\n"
        "Quality Group = root\nAdministrator Group = root\n";
    const std::vector<Case> cases = {
        {"a station as documented",
         "[Station]\nMode = station\nIdle Lock Minutes = 5\n[Journal]\n"
         "Server = \"postgresql://line2@db.plant.example/journal?sslmode=verify-full\"\n",
         cli::Verdict::Pass,
         {"station mode, idle lock 5 min, roles root/root/root/root (each group exists), journal "
          "server line2@db.plant.example"},
         true},
        {"a personal PC's file",
         "[Station]\nMode = Personal\n",
         cli::Verdict::Pass,
         {": personal mode"},
         false},
        {"a mode misspelt",
         "[Station]\nMode = statoin\n",
         cli::Verdict::Fail,
         {"Mode \"statoin\" is neither personal nor station"},
         true},
        {"an idle lock in words",
         "[Station]\nMode = station\nIdle Lock Minutes = ten\n",
         cli::Verdict::Fail,
         {"Idle Lock Minutes \"ten\" is no whole number"},
         true},
        {"a negative idle lock",
         "[Station]\nMode = station\nIdle Lock Minutes = -1\n",
         cli::Verdict::Fail,
         {"\"-1\" is no whole number of 0 or more"},
         true},
        {"a role's group missing",
         "[Station]\nMode = station\n[Roles]\nOperator Group = root\n"
         "Process Engineer Group = root\nQuality Group = haldra-no-such-group\n"
         "Administrator Group = root\n",
         cli::Verdict::Fail,
         {"the group haldra-no-such-group (Quality Group) does not exist"},
         true},
        {"a server URL with its password",
         "[Station]\nMode = station\n[Journal]\nServer = postgresql://line2:s3cret@db/journal\n",
         cli::Verdict::Fail,
         {"[Journal] Server: ", "password"},
         true},
    };
    QTemporaryDir folder;
    const QString path = folder.filePath("station.conf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Groups every machine has, where a case names none of its own.
        const bool ownRoles = std::string(c.text).find("[Roles]") != std::string::npos;
        file.write(QByteArray(c.text) + (ownRoles ? "" : kGroups));
        file.close();
        cli::Station station;
        const cli::Finding finding = cli::CheckStationFile(path, station);
        const std::string found = finding.found.toStdString();
        EXPECT_EQ(finding.verdict, c.verdict) << found;
        for (const std::string& part : c.found) {
            EXPECT_NE(found.find(part), std::string::npos) << found;
        }
        EXPECT_EQ(found.find("s3cret"), std::string::npos) << found;
        EXPECT_EQ(station.atStation, c.atStation);
    }

    // A file IT cannot have meant: the panel would start without it.
    QDir().mkpath(folder.filePath("a-folder"));
    cli::Station station;
    const cli::Finding folderFound = cli::CheckStationFile(folder.filePath("a-folder"), station);
    EXPECT_EQ(folderFound.verdict, cli::Verdict::Fail);
    EXPECT_NE(folderFound.found.indexOf("cannot be read (it is no file)"), -1)
        << folderFound.found.toStdString();
}

TEST_F(SelfCheckTest, ArgumentsItDoesNotTakeAreUsageErrors) {
    for (const char* arguments : {"--port COM7", "--journal-file", "--journal-service=", "GUS"}) {
        SCOPED_TRACE(arguments);
        const Report run = SelfCheck(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("haldra-cli: "), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace haldra::testing

int main(int argc, char** argv) {
    // The SQLite driver, for the journals the cases write, is a plugin.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
