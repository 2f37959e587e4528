// Where the plant's central journal is: a PostgreSQL URL as every
// PostgreSQL client takes it (postgresql://user@host:port/database?sslmode=…).
// The password is never part of it: libpq finds it in ~/.pgpass or the file
// PGPASSFILE names. The URL reaches the driver only as checked values, so
// nothing in it can add settings of its own to the connection.
#pragma once

#include <optional>

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace haldra::journal {

struct ServerAddress {
    QString user{};  // empty: the login name, as libpq takes it
    QString host{};  // a name, an address or a socket folder; empty: the local socket
    int port = 0;    // 0: 5432
    QString database{};
    QString sslMode{};  // empty: libpq's default (prefer)
    // Files, for verify-ca and verify-full and client certificates.
    QString sslRootCert{};
    QString sslCert{};
    QString sslKey{};
    QString sslCrl{};

    // "haldra@db.plant:5432/journal": for the status line and the records of
    // what was sent where; never holds a password.
    QString Describe() const;
    bool operator==(const ServerAddress&) const = default;
};

// The URL checked; nothing with error in words when it is not one this
// program takes (a password in it, an unknown parameter, no database, …).
std::optional<ServerAddress> ParseServerAddress(const QString& url, QString& error);

// A QPSQL connection to the server, not yet opened: a short connect
// time-out and TCP keep-alives, so that a server gone from the network is
// found out in seconds rather than hours.
QSqlDatabase AddServerConnection(const ServerAddress& server, const QString& connectionName);

// What a server's error means to the operator, in one line: the password
// refused or missing from ~/.pgpass, the server not there, no answer, or
// the server's own first line.
QString PlainServerProblem(const ServerAddress& server, const QSqlError& error);

}  // namespace haldra::journal
