// A stand-in for the file-system driver: listens on a device socket under
// the test's ORVESSA_ROOT, records every request and answers as the test
// says. Requests are served on a thread of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvtest {

struct DriverRequest {
  uint32_t code = 0;
  std::vector<uint8_t> input;
  uint32_t outputCapacity = 0;
};

struct DriverReply {
  enum class Kind {
    kAnswer,  // {success, output length, output}
    kSilent,  // never answers; the connection stays open
    kHangUp,  // closes the connection without answering
  };
  Kind kind = Kind::kAnswer;
  uint32_t success = 1;
  std::vector<uint8_t> output;  // sent as given, even beyond the capacity asked for

  static DriverReply Ok(std::vector<uint8_t> output = {}) { return {Kind::kAnswer, 1, std::move(output)}; }
  static DriverReply Fail(std::vector<uint8_t> output = {}) { return {Kind::kAnswer, 0, std::move(output)}; }
  static DriverReply U32(uint32_t v) {
    return Ok({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)});
  }
  static DriverReply Silent() { return {Kind::kSilent, 0, {}}; }
  static DriverReply HangUp() { return {Kind::kHangUp, 0, {}}; }
};

class TestDriver {
 public:
  using Handler = std::function<DriverReply(const DriverRequest&)>;

  // Listens on $ORVESSA_ROOT/run/<device> (the root as set now), creating
  // run/ when needed. Every request is answered Ok() until told otherwise.
  explicit TestDriver(const std::string& device = "QDVXD");
  // Stops serving and removes the socket: the device is gone.
  ~TestDriver();
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  void SetHandler(Handler handler);
  // Every request gets this reply.
  void Answer(DriverReply reply);

  std::vector<DriverRequest> Requests() const;
  DriverRequest LastRequest() const;  // empty request when none came
  size_t RequestCount() const;
  void ClearRequests();
  // True when at least n requests arrived within the time.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Connections accepted so far.
  size_t Connections() const;

  const std::string& path() const { return path_; }

 private:
  void Serve();

  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<DriverRequest> requests_;
  size_t connections_ = 0;
};

}  // namespace orvtest
