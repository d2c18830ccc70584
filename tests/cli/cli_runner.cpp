/*
 * Starts a program as a child process with its stdin, stdout and stderr on pipes, writes the given
 * input and collects both outputs through one poll loop until both close, then reaps the child.
 * RunCli only puts the ORVESSA_EXE path in front of the arguments and hands them to RunProgram.
 * The options set a working directory, extra environment variables and a time limit after which
 * the child is killed. The result code is the exit status, or 128 plus the signal number for a
 * child ended by a signal.
 */
#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace orvtest {

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options) {
  std::vector<std::string> full{ORVESSA_EXE};
  full.insert(full.end(), args.begin(), args.end());
  return RunProgram(full, options);
}

CliResult RunProgram(const std::vector<std::string>& args, const CliOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the executed program; dup2 below makes fresh descriptors
  // 0, 1 and 2 that stay open across exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Flushing first keeps buffered output from being written twice, once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // No controlling terminal: a program that would ask there fails instead of waiting.
    setsid();
    // 126 and 127 tell a failed chdir and a failed exec apart in the result code.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits before reading all its input then makes write fail instead of killing this
  // process.
  signal(SIGPIPE, SIG_IGN);
  CliResult r;
  size_t written = 0;
  int in_fd = in[1];
  // With no input, stdin is closed at once, so a read in the child sees end of file.
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (out_open) { fds[n] = {out[0], POLLIN, 0}; out_at = n++; }
    if (err_open) { fds[n] = {err[0], POLLIN, 0}; err_at = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_at = n++; }
    // The 200 ms timeout lets the deadline be checked while the child is silent.
    int rc = poll(fds, static_cast<nfds_t>(n), 200);
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      // Killing once closes the child's pipes, so the loop ends when the reads return 0.
      kill(pid, SIGKILL);
      killed = true;
    }
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    char buf[65536];
    auto drain = [&](int at, int fd, std::string& sink, bool& open) {
      if (at < 0 || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) sink.append(buf, static_cast<size_t>(got));
      else open = false;
    };
    drain(out_at, out[0], r.out, out_open);
    drain(err_at, err[0], r.err, err_open);
    if (in_at >= 0 && (fds[in_at].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Stdin is closed when all is written or the write fails, giving the child end of file.
      if (w < 0 || written == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, e.g. 137 for SIGKILL.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace orvtest
