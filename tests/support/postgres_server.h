// The throw-away PostgreSQL cluster the test command starts for the tests
// of the central journal (tests/support/postgres_cluster.sh, run by ctest
// before the first of them and after the last). Each test gets a database
// of its own on it, so tests never see each other's rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include "journal/server_address.h"
#include "journal/server_setup.h"

namespace haldra::testing {

class PostgresServer {
  public:
    // The cluster the environment names, or nothing outside ctest.
    static std::optional<PostgresServer> FromEnvironment() {
        const char* dir = std::getenv("HALDRA_TEST_POSTGRES");
        if (!dir || !*dir) {
            return std::nullopt;
        }
        PostgresServer server;
        server.dir_ = dir;
        server.home_ = Line(server.dir_ + "/home");
        if (server.home_.empty()) {
            return std::nullopt;
        }
        ::setenv("PGPASSFILE", server.pgpass().c_str(), 1);
        return server;
    }

    std::string pgpass() const { return home_ + "/pgpass"; }
    const std::string& socketFolder() const { return home_; }

    // A new database, set up by its owner as the setup command does (the
    // cluster's haldra is a superuser); the URL a station is given for it.
    QString NewDatabase(bool setUp = true) {
        static std::atomic<int> count{0};
        const QString name = QString("t%1_%2").arg(::getpid()).arg(++count);
        Admin("CREATE DATABASE " + name);
        if (setUp) {
            SetUp(name);
        }
        return Url(name);
    }
    // options.upTo: a server as an earlier program's setup left it.
    void SetUp(const QString& database, const journal::SetupOptions& options = {}) {
        {
            QSqlDatabase db = Connect(database, "haldra-test-setup");
            QStringList said;
            QString error;
            if (!journal::SetUpServer(db, said, error, options)) {
                ADD_FAILURE() << error.toStdString();
            }
        }
        QSqlDatabase::removeDatabase("haldra-test-setup");
    }
    // A statement on the cluster's own database, as its superuser.
    void Admin(const QString& statement) {
        {
            QSqlDatabase db = Connect("journal", "haldra-test-admin");
            QSqlQuery query(db);
            if (!query.exec(statement)) {
                ADD_FAILURE() << statement.toStdString() << ": "
                              << query.lastError().text().toStdString();
            }
        }
        QSqlDatabase::removeDatabase("haldra-test-admin");
    }
    // A login of the cluster (with what follows CREATE ROLE name LOGIN:
    // "IN ROLE haldra_station", say), its password in the cluster's
    // password file; its name.
    QString NewLogin(const QString& prefix, const QString& options = {}) {
        static std::atomic<int> count{0};
        const QString login = QString("%1_%2_%3").arg(prefix).arg(::getpid()).arg(++count);
        const QString password = QUuid::createUuid().toString(QUuid::Id128);
        Admin("CREATE ROLE " + login + " LOGIN PASSWORD '" + password + "' " + options);
        std::ofstream(pgpass(), std::ios::app)
            << "*:*:*:" << login.toStdString() << ":" << password.toStdString() << "\n";
        return login;
    }
    QString Url(const QString& database, const QString& user = "haldra") const {
        return "postgresql://" + user + "@/" + database + "?host=" + QString::fromStdString(home_);
    }
    // A connection of the test's own, to look at what the server holds.
    QSqlDatabase Connect(const QString& database, const QString& connectionName,
                         const QString& user = "haldra") const {
        QString error;
        const auto address = journal::ParseServerAddress(Url(database, user), error);
        QSqlDatabase db = journal::AddServerConnection(*address, connectionName);
        if (!db.open()) {
            ADD_FAILURE() << db.lastError().text().toStdString();
        }
        return db;
    }

    // A PostgreSQL program (psql, pg_dump, …) run on the cluster as user,
    // with the arguments as a shell takes them.
    std::string Tool(const std::string& program, const std::string& arguments,
                     const QString& user = "haldra") const {
        return "PGHOST='" + home_ + "' PGUSER='" + user.toStdString() + "' " + Bin() + "/" +
               program + " " + arguments;
    }

    // The server goes away and comes back, its data kept.
    bool Halt() const { return Run("halt"); }
    bool Resume() const { return Run("resume"); }

  private:
    // The newest server's programs, as the cluster script takes them.
    static std::string Bin() {
        std::string newest;
        for (int version = 11; version < 40; ++version) {
            const std::string bin = "/usr/lib/postgresql/" + std::to_string(version) + "/bin";
            if (std::ifstream(bin + "/psql").good()) {
                newest = bin;
            }
        }
        return newest;
    }
    static std::string Line(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }
    bool Run(const char* command) const {
        const std::string line =
            std::string(HALDRA_POSTGRES_CLUSTER_SCRIPT) + " " + command + " '" + dir_ + "'";
        return std::system(line.c_str()) == 0;
    }

    std::string dir_;
    std::string home_;
};

// A test with a database of its own on the cluster; skipped outside ctest.
class ServerDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        postgres = PostgresServer::FromEnvironment();
        if (!postgres) {
            GTEST_SKIP() << "needs the server ctest starts (HALDRA_TEST_POSTGRES)";
        }
        url = postgres->NewDatabase();
        QString error;
        server = *journal::ParseServerAddress(url, error);
    }

    std::optional<PostgresServer> postgres;
    QString url;
    journal::ServerAddress server;
};

}  // namespace haldra::testing
