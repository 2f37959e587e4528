#include "journal/server_address.h"

#include <sys/stat.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrl>

namespace haldra::journal {

namespace {

// The sslmode values libpq knows; any other value is refused, and the refusal lists these.
const QStringList kSslModes = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

const char* const kPasswordRefused =
    "the URL holds a password; it belongs in ~/.pgpass (or the file PGPASSFILE names), never in "
    "a setting or on the command line";

// Sets error and returns nothing, so each refusal in ParseServerAddress is a single return.
std::optional<ServerAddress> Refuse(QString& error, const QString& why) {
    error = why;
    return std::nullopt;
}

// Below 0x20 or DEL. ParseServerAddress checks the whole URL before splitting it, so no part of it
// can hold one.
bool HasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

// The driver hands its options to libpq as one string in which ";" ends a
// setting; a file name is quoted there, so it may hold no quote, backslash
// or semicolon of its own.
bool SafeOptionValue(const QString& value) {
    return !value.isEmpty() && !value.contains('\'') && !value.contains('\\') &&
           !value.contains(';');
}

// toInt would take "+5432" as 5432, so a leading '+' is refused too; "0" and "65536" fail the
// range.
std::optional<int> ParsePort(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535 || text.startsWith('+')) {
        return std::nullopt;
    }
    return port;
}

// The password file libpq reads, when it passes over it because its group
// or others may read it (it says so only on the program's standard error).
QString IgnoredPasswordFile() {
    // Returns the path only for a regular file that has a group or other permission bit set: mode
    // 0644 is returned, 0600 or a missing file gives "".
    const QString named = qEnvironmentVariable("PGPASSFILE");
    const QString path = named.isEmpty() ? QDir::homePath() + "/.pgpass" : named;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        return {};
    }
    return path;
}

// Percent-decoding, e.g. "op%40site" gives "op@site".
QString Decode(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

}  // namespace

// E.g. user "ops", no host, port 0 and database "journal" give "ops@localhost/journal".
QString ServerAddress::Describe() const {
    QString text;
    if (!user.isEmpty()) {
        text += user + "@";
    }
    text += host.isEmpty() ? QString("localhost") : host;
    if (port != 0) {
        text += ":" + QString::number(port);
    }
    return text + "/" + database;
}

std::optional<ServerAddress> ParseServerAddress(const QString& url, QString& error) {
    QString rest;
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (url.startsWith(scheme)) {
            rest = url.mid(static_cast<int>(qstrlen(scheme)));
            break;
        }
    }
    if (rest.isEmpty()) {
        return Refuse(error, "a journal server is named by a URL that starts with postgresql://");
    }
    if (HasControlCharacter(url)) {
        return Refuse(error, "the URL holds a control character");
    }
    // The query starts at the first '?', and the path is everything after the first '/', so
    // "h/a/b" gives "a/b", which is refused below.
    const QString query = rest.section('?', 1);
    rest = rest.section('?', 0, 0);
    const QString authority = rest.section('/', 0, 0);
    const QString path = rest.section('/', 1);

    ServerAddress server;
    QString hostPort = authority;
    if (authority.contains('@')) {
        // Everything before the last '@' is user info, so "a@b@host" gives user "a@b" and host
        // "host". The colon is checked before decoding and again after it.
        const QString userInfo = authority.section('@', 0, -2);
        hostPort = authority.section('@', -1);
        if (userInfo.contains(':')) {
            return Refuse(error, kPasswordRefused);
        }
        server.user = Decode(userInfo);
        // "user%3Apassword" is a password all the same, once decoded.
        if (server.user.contains(':')) {
            return Refuse(error, kPasswordRefused);
        }
    }
    if (hostPort.contains(',')) {
        return Refuse(error, "the URL names more than one host; name one");
    }
    QString portText;
    // A bracketed address is taken undecoded, e.g. "[::1]:5433" gives host "::1" and port text
    // "5433".
    if (hostPort.startsWith('[')) {
        const int close = static_cast<int>(hostPort.indexOf(']'));
        if (close < 0) {
            return Refuse(error, "the URL's host address has no closing ]");
        }
        server.host = hostPort.mid(1, close - 1);
        portText = hostPort.mid(close + 1);
        if (!portText.isEmpty() && !portText.startsWith(':')) {
            return Refuse(error, "the URL's host address is not followed by a port");
        }
        portText = portText.mid(1);
    } else {
        // The host ends at the first colon and all after it is port text: "db:5432" gives "5432",
        // while "db:secret" gives "secret", which is refused.
        server.host = Decode(hostPort.section(':', 0, 0));
        portText = hostPort.contains(':') ? hostPort.section(':', 1) : QString();
    }
    if (!portText.isEmpty()) {
        const std::optional<int> port = ParsePort(portText);
        // What follows a colon may be a password put where it does not
        // belong: only digits are repeated.
        const bool digits =
            std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit(); });
        // The text is quoted in the error only when it is all digits, so a stray password never
        // reaches the message.
        if (!port) {
            return Refuse(error, digits ? "the URL's port \"" + portText + "\" is not 1 to 65535"
                                        : QString("the URL's port is not a number from 1 to "
                                                  "65535"));
        }
        server.port = *port;
    }
    server.database = Decode(path);
    // Parameters come after the authority, so host= and port= replace what it gave, and a later
    // repeat replaces an earlier one. A pair without '=' has an empty value.
    for (const QString& pair : query.split('&', Qt::SkipEmptyParts)) {
        const QString key = Decode(pair.section('=', 0, 0));
        const QString value = Decode(pair.section('=', 1));
        if (key == "sslmode") {
            if (!kSslModes.contains(value)) {
                return Refuse(error,
                              "sslmode \"" + value + "\" is none of " + kSslModes.join(", "));
            }
            server.sslMode = value;
        } else if (key == "host") {
            server.host = value;
        } else if (key == "port") {
            const std::optional<int> port = ParsePort(value);
            if (!port) {
                return Refuse(error, "the URL's port \"" + value + "\" is not 1 to 65535");
            }
            server.port = *port;
        } else if (key == "sslrootcert" || key == "sslcert" || key == "sslkey" || key == "sslcrl") {
            if (!SafeOptionValue(value)) {
                return Refuse(error, key +
                                         " must name a file without quotes, backslashes or "
                                         "semicolons");
            }
            // Picks the field that matches the key, which the test above limited to these four.
            QString& file = key == "sslrootcert" ? server.sslRootCert
                            : key == "sslcert"   ? server.sslCert
                            : key == "sslkey"    ? server.sslKey
                                                 : server.sslCrl;
            file = value;
        } else if (key == "password") {
            return Refuse(error, kPasswordRefused);
        } else {
            return Refuse(error, "the URL's parameter \"" + key +
                                     "\" is not one this program takes (sslmode, sslrootcert, "
                                     "sslcert, sslkey, sslcrl, host, port)");
        }
    }
    if (server.database.isEmpty() || server.database.contains('/')) {
        return Refuse(error, "the URL names no database (…/database at its end)");
    }
    // error is cleared only on success, so a caller can show it whenever nothing is returned.
    error.clear();
    return server;
}

QString PlainServerProblem(const ServerAddress& server, const QSqlError& error) {
    // The server's own text is preferred. The tests below match parts of libpq's messages, and the
    // first match wins.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    const QString who = server.user.isEmpty() ? QString("this login") : server.user;
    if (text.contains("password authentication failed")) {
        return "the server refused the password for " + who +
               " (the password is taken from ~/.pgpass or the file PGPASSFILE names)";
    }
    if (text.contains("no password supplied") || text.contains("fe_sendauth")) {
        if (const QString ignored = IgnoredPasswordFile(); !ignored.isEmpty()) {
            return "no password for " + who + ": the password file " + ignored +
                   " is ignored, as others than its owner may read it (chmod 600 " + ignored + ")";
        }
        // section('@', -1) drops the user from Describe, giving e.g. "db:5432/journal" after
        // "ops@".
        return "no password for " + who + "@" + server.Describe().section('@', -1) +
               " in ~/.pgpass (or the file PGPASSFILE names)";
    }
    if (text.contains("Connection refused") || text.contains("No such file or directory")) {
        return "the server refused the connection: it may not be running";
    }
    if (text.contains("shutting down") || text.contains("starting up")) {
        return "the server is shutting down or starting up";
    }
    if (text.contains("timeout expired")) {
        return "no answer from the server";
    }
    if (text.contains("could not translate host name")) {
        return "the host name " + server.host + " is not known";
    }
    // The server's own first line, without its severity.
    QString line = text.section('\n', 0, 0).trimmed();
    for (const char* severity : {"FATAL:", "ERROR:"}) {
        if (line.startsWith(severity)) {
            line = line.mid(static_cast<int>(qstrlen(severity))).trimmed();
        }
    }
    return line.isEmpty() ? QString("the server did not answer as expected") : line;
}

QSqlDatabase AddServerConnection(const ServerAddress& server, const QString& connectionName) {
    // The connection is registered under connectionName; a port of 0 leaves the driver's default.
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", connectionName);
    db.setDatabaseName(server.database);
    db.setUserName(server.user);
    db.setHostName(server.host);
    if (server.port != 0) {
        db.setPort(server.port);
    }
    // The connection attempt gives up after 5 s. An idle link is probed after 15 s, then every 5
    // s, and after 3 unanswered probes it is dropped, about 30 s in all.
    QStringList options = {"connect_timeout=5", "keepalives_idle=15", "keepalives_interval=5",
                           "keepalives_count=3", "application_name=haldra-control-panel"};
    if (!server.sslMode.isEmpty()) {
        options << "sslmode=" + server.sslMode;
    }
    const std::pair<const char*, const QString*> files[] = {{"sslrootcert", &server.sslRootCert},
                                                            {"sslcert", &server.sslCert},
                                                            {"sslkey", &server.sslKey},
                                                            {"sslcrl", &server.sslCrl}};
    for (const auto& [key, file] : files) {
        if (!file->isEmpty()) {
            // Single-quoted, which is why ParseServerAddress refuses quotes, backslashes and
            // semicolons in these names.
            options << QString(key) + "='" + *file + "'";
        }
    }
    // The driver expects its options joined by ';'.
    db.setConnectOptions(options.join(';'));
    return db;
}

}  // namespace haldra::journal
