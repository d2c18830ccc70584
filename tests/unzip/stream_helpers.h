// In-memory byte sources and sinks for driving the decoders directly.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitstream.h"
#include "error.h"
#include "methods.h"

namespace unziptest {

// Hands out the bytes in pieces of varying size, to cross buffer edges.
class VecSource : public orvunz::ByteSource {
 public:
  explicit VecSource(const std::vector<uint8_t>& v, size_t piece = 0) : v_(v), piece_(piece) {}
  size_t Read(uint8_t* buf, size_t n) override {
    size_t left = v_.size() - pos_;
    if (piece_) n = std::min(n, 1 + (pos_ * 7 + piece_) % piece_);
    n = std::min(n, left);
    if (n) std::memcpy(buf, v_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& v_;
  size_t piece_;
  size_t pos_ = 0;
};

class VecSink : public orvunz::ByteSink {
 public:
  explicit VecSink(size_t cap = SIZE_MAX) : cap_(cap) {}
  void Write(const uint8_t* p, size_t n) override {
    if (n > cap_ - out.size()) orvunz::Fail(orvunz::kDataError);
    out.insert(out.end(), p, p + n);
  }
  std::vector<uint8_t> out;

 private:
  size_t cap_;
};

// Runs one decoder; returns the code it failed with, or kOk.
template <typename F>
int RunDecoder(const std::vector<uint8_t>& in, VecSink& sink, F&& decode, size_t piece = 0,
               size_t buffer = 256 * 1024) {
  VecSource src(in, piece);
  orvunz::InBuffer buf(src, buffer);
  try {
    decode(buf, sink);
  } catch (const orvunz::ZipError& e) {
    return e.code;
  }
  return orvunz::kOk;
}

inline int InflateAll(const std::vector<uint8_t>& in, VecSink& sink, size_t piece = 0,
                      size_t buffer = 256 * 1024) {
  return RunDecoder(
      in, sink, [](orvunz::InBuffer& b, orvunz::ByteSink& s) { orvunz::Inflate(b, s); }, piece,
      buffer);
}

}  // namespace unziptest
