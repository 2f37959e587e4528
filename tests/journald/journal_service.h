// The journal service as a child process, on a socket in a temporary
// folder, with its standard error kept in a file beside it; and the
// journal it kept, read back once it stopped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "journal/journal_store.h"
#include "tests/support/wait_for.h"

namespace haldra::testing {

class JournalServiceProcess {
  public:
    explicit JournalServiceProcess(const QTemporaryDir& folder)
        : socket_(folder.filePath("journald.sock")),
          journal_(folder.filePath("state/journal.sqlite")),
          log_(folder.filePath("journald.log")),
          config_(folder.filePath("station.conf")) {}
    ~JournalServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    JournalServiceProcess(const JournalServiceProcess&) = delete;
    JournalServiceProcess& operator=(const JournalServiceProcess&) = delete;

    // Starts it on --socket and waits until it answers there.
    bool Start() {
        Spawn({"--socket", socket_.toStdString()}, -1);
        return WaitFor([this] { return Answers(); });
    }
    // Starts it on --socket for a start that is to fail; its exit status.
    int StartToFail() {
        Spawn({"--socket", socket_.toStdString()}, -1);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Starts it as the service manager would, on listener at fd 3.
    void StartActivated(int listener) { Spawn({}, listener); }

    // SIGTERM; its exit status, -1 when it did not exit by itself.
    int Stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // The station's configuration it reads: a file in the folder (none
    // until a test writes it), never the machine's own.
    const QString& config() const { return config_; }
    // Where the journal is to be kept, in place of a file in the folder.
    void SetJournal(const QString& path) { journal_ = path; }
    const QString& socket() const { return socket_; }
    const QString& journal() const { return journal_; }
    QString Log() const {
        QFile file(log_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

  private:
    void Spawn(const std::vector<std::string>& extra, int listener) {
        std::vector<std::string> args = {HALDRA_JOURNALD, "--journal", journal_.toStdString(),
                                         "--config", config_.toStdString()};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string log = log_.toStdString();
        pid_ = ::fork();
        if (pid_ != 0) {
            return;
        }
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, STDERR_FILENO);
        if (listener >= 0) {
            if (listener != 3) {
                ::dup2(listener, 3);
            } else {
                ::fcntl(3, F_SETFD, 0);
            }
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    bool Answers() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socket_.toUtf8();
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        const bool answers =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return answers;
    }

    QString socket_;
    QString journal_;
    QString log_;
    QString config_;
    pid_t pid_ = -1;
};

// A connection made by hand, for messages no sink would send.
class RawClient {
  public:
    explicit RawClient(const QString& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = path.toUtf8();
        std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool Send(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()),
                      MSG_NOSIGNAL) == bytes.size();
    }
    // The next answer line, without its newline; empty at the end.
    std::string Answer() {
        std::string line;
        char c = 0;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return line;
    }
    void Close() {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    bool connected_ = false;
};

// Every version the journal holds, oldest first; empty when it cannot be read.
inline std::vector<journal::Change> VersionsIn(const QString& journalPath) {
    journal::JournalStore store(journalPath, "journald-test-reader");
    if (store.Open() != journal::JournalStore::OpenResult::Opened) {
        return {};
    }
    return store.ReadChangesAfter(0, 1000000).value_or(std::vector<journal::Change>{});
}

}  // namespace haldra::testing
