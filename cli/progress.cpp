/*
 * Draws a one-line progress report on stderr, but only when stderr is a terminal and quiet is off.
 * Draw rewrites the line with a carriage return at most every 200 ms unless it is final. Finish
 * draws the closing line with its newline only once bytes have been drawn, and the destructor ends
 * an unfinished line so that an error message starts cleanly.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace orvessa {
namespace {

std::string Bytes(double n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // For example, 1536 gives "1.5 KiB" and 512 gives "512 B"; TiB is the largest unit.
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", n, units[u]);
  return buf;
}

std::string Clock(double seconds) {
  // A negative value (no rate yet) or more than 99:59:59 shows "--:--".
  if (seconds < 0 || seconds > 359999) return "--:--";
  unsigned s = static_cast<unsigned>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%02u:%02u", s / 60, s % 60);
  return buf;
}

int TerminalWidth() {
  winsize ws{};
  // A failed query or a width under 40 falls back to 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40) return ws.ws_col;
  return 80;
}

}  // namespace

Progress::Progress(std::string label, uint64_t total, bool quiet)
    : label_(std::move(label)), total_(total), shown_(!quiet && ::isatty(STDERR_FILENO) == 1) {
  start_ = last_draw_ = std::chrono::steady_clock::now();
}

Progress::~Progress() {
  // A command that failed half way leaves the bar's line ended, so that the
  // message starts on a line of its own.
  if (shown_ && !finished_ && last_draw_bytes_ > 0) std::fputc('\n', stderr);
}

std::string Progress::Line(const std::string& label, uint64_t done, uint64_t total, double seconds, int width) {
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string right(" ");
  right += Bytes(static_cast<double>(done));
  if (total) {
    right += " / ";
    right += Bytes(static_cast<double>(total));
  }
  right += "  ";
  right += Bytes(rate);
  right += "/s";
  if (total) {
    // Remaining bytes divided by the rate; done is clamped to total so that the subtraction cannot
    // wrap.
    double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : -1;
    right += "  " + Clock(left) + " left";
  }
  std::string name;
  if (label.size() > 24) {
    name.assign("...");
    // A long label keeps its last 21 characters, so with "..." it is 24 wide.
    name.append(label, label.size() - 21, 21);
  } else {
    name = label;
  }
  std::string line = name;
  if (total) {
    // Leaves room for the brackets and the percent field; a width of 80 with a 10-character name
    // and a 40-character right part gives 80-1-50-8 = 21 cells.
    int bar = width - 1 - static_cast<int>(name.size() + right.size()) - 8;
    // With fewer than 10 cells the bar is left out and only the percentage is shown.
    if (bar >= 10) {
      int filled = static_cast<int>(static_cast<double>(bar) * static_cast<double>(std::min(done, total)) /
                                    static_cast<double>(total));
      line += " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
    }
    char pct[16];
    std::snprintf(pct, sizeof pct, " %3u%%", static_cast<unsigned>(100.0 * static_cast<double>(std::min(done, total)) /
                                                                 static_cast<double>(total)));
    line += pct;
  }
  return line + right;
}

void Progress::Draw(bool final) {
  auto now = std::chrono::steady_clock::now();
  // At most a few redraws a second.
  if (!final && now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  last_draw_bytes_ = done_;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = Line(label_, done_, total_, seconds, TerminalWidth());
  // \033[K clears whatever remains of a longer earlier line.
  std::fprintf(stderr, "\r%s\033[K%s", line.c_str(), final ? "\n" : "");
  std::fflush(stderr);
}

void Progress::Finish() {
  if (finished_) return;
  finished_ = true;
  // Short jobs finish before the first redraw: no bar at all.
  if (shown_ && last_draw_bytes_ > 0) Draw(true);
}

}  // namespace orvessa
