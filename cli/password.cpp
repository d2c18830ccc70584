/*
 * Reads a password either as one line from stdin or from /dev/tty with echo off, and restores the
 * terminal's settings whether the read succeeds or throws. A line is capped at 4096 bytes, and a
 * line that is too long is wiped before the error is thrown.
 */
#include "cli/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/args.h"
#include "cli/status.h"

namespace orvessa {
namespace {

constexpr size_t kMaxPassword = 4096;

// Reads up to a newline from fd, one byte at a time so that nothing after
// the line is consumed from a shared stdin.
std::string ReadLine(int fd, bool* complete) {
  std::string line;
  *complete = false;
  for (;;) {
    char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0) {
      if (errno == EINTR) continue;
      FailErrno("cannot read the password", errno);
    }
    if (r == 0) break;
    if (c == '\n') {
      *complete = true;
      break;
    }
    // The check comes before the append, so 4096 bytes pass and the 4097th fails.
    if (line.size() >= kMaxPassword) {
      WipeString(line);
      throw Failure("the password is longer than " + std::to_string(kMaxPassword) + " bytes");
    }
    line += c;
  }
  // Drops the carriage return of CRLF input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

void WipeString(std::string& s) {
  // Volatile writes keep the compiler from dropping the zeroing as dead stores before clear.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::string ReadPassword(const char* prompt, bool from_stdin) {
  bool complete = false;
  if (from_stdin) {
    std::string line = ReadLine(STDIN_FILENO, &complete);
    // An empty line is an empty password; only end of input with nothing read fails.
    if (!complete && line.empty()) throw Failure("no password on standard input");
    return line;
  }
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) throw Failure("no terminal to ask for the password on; use --password-stdin");
  termios old{};
  // When the settings cannot be read, the password is read with echo as it stands.
  bool restore = ::tcgetattr(tty, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL still echoes the newline, so the next output starts on a line of its own.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  ssize_t ignored = ::write(tty, prompt, std::strlen(prompt));
  (void)ignored;
  std::string line;
  try {
    line = ReadLine(tty, &complete);
  } catch (...) {
    if (restore) ::tcsetattr(tty, TCSAFLUSH, &old);
    ::close(tty);
    throw;
  }
  if (restore) ::tcsetattr(tty, TCSAFLUSH, &old);
  ::close(tty);
  return line;
}

}  // namespace orvessa
