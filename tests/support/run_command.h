// Runs a shell command line and keeps its exit status, standard output and
// standard error apart, for tests of the command-line programs.
#pragma once

#include <sys/wait.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace haldra::testing {

struct CommandRun {
    int exitCode = -1;
    QByteArray out;
    std::string err;
};

inline CommandRun RunCommand(const std::string& commandLine) {
    QTemporaryDir scratch;
    const std::string errPath = scratch.filePath("stderr").toStdString();
    const std::string command = commandLine + " 2>'" + errPath + "'";
    CommandRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, static_cast<qsizetype>(read));
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    std::ostringstream text;
    text << err.rdbuf();
    run.err = text.str();
    return run;
}

}  // namespace haldra::testing
