// A progress bar on stderr for long work: bytes done, rate, time left. Shown
// only when stderr is a terminal and the command was not told --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvessa {

class Progress {
 public:
  // total 0 = unknown (a pipe): bytes and rate only.
  Progress(std::string label, uint64_t total, bool quiet);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Advance(uint64_t bytes) {
    done_ += bytes;
    if (shown_ && done_ - last_draw_bytes_ >= kDrawEvery) Draw(false);
  }
  // Draws the final state and ends the line.
  void Finish();

  // The line as drawn, for a given state (tests call this directly).
  static std::string Line(const std::string& label, uint64_t done, uint64_t total, double seconds, int width);

 private:
  static constexpr uint64_t kDrawEvery = 4u << 20;
  void Draw(bool final);

  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  uint64_t last_draw_bytes_ = 0;
  bool shown_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace orvessa
