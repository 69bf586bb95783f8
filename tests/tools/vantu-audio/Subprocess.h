// Runs a program for a test: its standard output through a pipe, its
// standard error into a file, killed if the test leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Vantu::Tool {

class Subprocess {
 public:
  Subprocess() = default;
  ~Subprocess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) ::close(outFd);
  }
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Starts `args[0]`, found on PATH. False when it cannot be started (the
  // message says so), e.g. when the program is not installed.
  bool Start(const std::vector<std::string>& args, const std::string& stderrFile,
             std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    outFd = fds[0];
    if (rc != 0) {
      pid = -1;
      error = "cannot run " + args[0] + ": " + std::strerror(rc);
      return false;
    }
    return true;
  }

  // The next line of standard output, or nullopt at its end or after
  // `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const size_t newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{outFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(outFd, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  // Everything the program still writes to standard output until it closes.
  std::string ReadRest() {
    std::string all = pending;
    pending.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(outFd, buffer, sizeof buffer)) > 0)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }

  // Closes the reading end of the program's standard output, as a reader
  // that goes away does (`vantu-audio demo | head`).
  void CloseOutput() {
    if (outFd >= 0) ::close(outFd);
    outFd = -1;
  }

  void Signal(int signal) const {
    if (pid > 0) ::kill(pid, signal);
  }

  // The exit code once the program ends within `timeout`; -1 for a timeout
  // (the program is then killed), 128 + n for a death by signal n.
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid = -1;
  int outFd = -1;
  std::string pending;
};

}  // namespace Vantu::Tool
