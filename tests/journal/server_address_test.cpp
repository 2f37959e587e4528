// The journal server's URL: what is taken, what is refused and why, and
// that nothing in a URL reaches the driver's options unchecked.
#include <gtest/gtest.h>

#include "journal/journal_sender.h"
#include "journal/server_address.h"

#include <QDateTime>

namespace haldra::testing {
namespace {

using journal::ServerAddress;

// Each case gives the URL, the fields expected once percent escapes are decoded (%20 becomes a
// space, %2F a slash for a socket directory), and Describe's text. Query host and port fill an
// empty authority, and IPv6 brackets are dropped. Describe shows the port only when one was given.
TEST(ServerAddressTest, TakesWhatEveryPostgresClientTakes) {
    const struct {
        const char* url;
        ServerAddress expected;
        const char* described;
    } cases[] = {
        {"postgresql://haldra@db.plant:5433/journal?sslmode=verify-full&sslrootcert=/etc/ssl/plant"
         "%20ca.pem",
         {.user = "haldra",
          .host = "db.plant",
          .port = 5433,
          .database = "journal",
          .sslMode = "verify-full",
          .sslRootCert = "/etc/ssl/plant ca.pem"},
         "haldra@db.plant:5433/journal"},
        {"postgres://db/journal", {.host = "db", .database = "journal"}, "db/journal"},
        {"postgresql://qa@%2Fvar%2Frun%2Fpostgresql/line_3",
         {.user = "qa", .host = "/var/run/postgresql", .database = "line_3"},
         "qa@/var/run/postgresql/line_3"},
        {"postgresql://qa@/journal?host=/tmp/pg&port=6543",
         {.user = "qa", .host = "/tmp/pg", .port = 6543, .database = "journal"},
         "qa@/tmp/pg:6543/journal"},
        {"postgresql://qa@[fd00::5]:5432/journal?sslmode=require",
         {.user = "qa",
          .host = "fd00::5",
          .port = 5432,
          .database = "journal",
          .sslMode = "require"},
         "qa@fd00::5:5432/journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const std::optional<ServerAddress> parsed = journal::ParseServerAddress(c.url, error);
        ASSERT_TRUE(parsed) << error.toStdString();
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(parsed->Describe(), c.described);
    }
}

// Each error must contain the given phrase and must never echo the password text from the URL. A
// password is caught as a colon in the user part, percent-encoded in either case, or as a password
// query key. With no '@', the text after the colon is read as a port instead.
TEST(ServerAddressTest, RefusesWhatItCannotUseSafelyAndSaysWhy) {
    const struct {
        const char* url;
        const char* told;
    } cases[] = {
        {"postgresql://haldra:secret@db/journal", "the URL holds a password"},
        {"postgresql://haldra%3Asecret@db/journal", "the URL holds a password"},
        {"postgresql://haldra%3asecret@db/journal?sslmode=require", "the URL holds a password"},
        {"postgresql://haldra:secret/journal", "the URL's port is not a number"},
        {"postgresql://haldra@db/journal?password=secret", "the URL holds a password"},
        {"db.plant/journal", "starts with postgresql://"},
        {"postgresql://db", "names no database"},
        {"postgresql://db:99999/journal", "port \"99999\" is not 1 to 65535"},
        {"postgresql://a,b/journal", "more than one host"},
        {"postgresql://db/journal?sslmode=sometimes", "sslmode \"sometimes\" is none of"},
        {"postgresql://db/journal?options=-c%20log_statement%3Dall", "\"options\" is not one"},
        {"postgresql://db/journal?sslcert=/a'%20sslmode=disable", "without quotes"},
        {"postgresql://db/journal?sslkey=/a;sslmode=disable", "without quotes"},
        {"postgresql://db/jour\nnal", "control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        EXPECT_FALSE(journal::ParseServerAddress(c.url, error));
        EXPECT_NE(error.indexOf(c.told), -1) << error.toStdString();
        EXPECT_EQ(error.indexOf("secret"), -1) << error.toStdString();
    }
}

// Fixed timeouts, keepalives and the application name lead the option string, then the URL's
// settings follow. The root-certificate path is single-quoted because it holds a space, and the
// password stays empty.
TEST(ServerAddressTest, TheDriverGetsTheFilesQuotedAndFirmTimeOuts) {
    QString error;
    const auto server = journal::ParseServerAddress(
        "postgresql://qa@db/journal?sslmode=verify-ca&sslrootcert=/etc/plant%20ca.pem", error);
    ASSERT_TRUE(server);
    {
        const QSqlDatabase db = journal::AddServerConnection(*server, "options");
        EXPECT_EQ(db.connectOptions(),
                  "connect_timeout=5;keepalives_idle=15;keepalives_interval=5;keepalives_count=3;"
                  "application_name=haldra-control-panel;sslmode=verify-ca;"
                  "sslrootcert='/etc/plant ca.pem'");
        EXPECT_EQ(db.password(), "");
    }
    // Removal comes after the block, once the QSqlDatabase handle is destroyed, since Qt warns
    // when a connection in use is removed.
    QSqlDatabase::removeDatabase("options");
}

// A default Health reads as "connecting". The waiting count appears when nonzero, with "row" for
// 1, and a problem is appended in parentheses. sinceUtcMs is built from local date and time, so it
// prints as 14:02:11 in any time zone.
TEST(ServerStatusTest, TellsConnectedWaitingAndAwayInWords) {
    using journal::JournalSender;
    const ServerAddress server{.user = "qa", .host = "db", .database = "journal"};
    const std::int64_t at = QDateTime(QDate(2026, 12, 16), QTime(14, 2, 11)).toMSecsSinceEpoch();
    const struct {
        JournalSender::Health health;
        const char* text;
    } cases[] = {
        {{}, "Journal server qa@db/journal: connecting"},
        {{.state = JournalSender::State::Connected}, "Journal server qa@db/journal: connected"},
        {{.state = JournalSender::State::Connected, .waiting = 12},
         "Journal server qa@db/journal: 12 rows waiting"},
        {{.state = JournalSender::State::Unreachable,
          .sinceUtcMs = at,
          .waiting = 1,
          .problem = "no answer from the server"},
         "Journal server qa@db/journal: unreachable since 14:02:11, 1 row waiting (no answer from "
         "the server)"},
        {{.state = JournalSender::State::Connected,
          .waiting = 3,
          .problem = "the local journal: disk I/O error"},
         "Journal server qa@db/journal: connected, 3 rows waiting (the local journal: disk I/O "
         "error)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journal::ServerStatusText(server, c.health), c.text);
    }
}

}  // namespace
}  // namespace haldra::testing
