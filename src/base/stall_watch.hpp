// The stall rule of the HTTP clients, one piece for every transport.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

namespace zorla::base {

// Tells when fewer than `bytes` bytes arrived within the last `window`. It keeps the arrival
// times of just the pieces that hold the last `bytes` bytes, so its memory stays bounded however
// the data comes; a trickle of single bytes is measured as exactly as a stream of large pieces.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using milliseconds = std::chrono::milliseconds;

  StallWatch(uint64_t bytes, milliseconds window, Clock::time_point start)
      : bytes_(std::max<uint64_t>(bytes, 1)), window_(window) {
    arrivals_.push_back({start, 0});
  }

  bool enabled() const { return window_.count() > 0; }

  void arrived(size_t size) {
    if (size == 0 || !enabled()) return;
    total_ += size;
    arrivals_.push_back({Clock::now(), total_});
    // A piece that ends `bytes` or more before the latest byte can no longer decide a stall.
    while (arrivals_.front().count + bytes_ <= total_) arrivals_.pop_front();
  }

  // When the transfer counts as stalled unless more arrives: the time the oldest of the last
  // `bytes` bytes came (or the start, while fewer have come at all), plus the window.
  Clock::time_point deadline() const { return arrivals_.front().at + window_; }

 private:
  struct Arrival {
    Clock::time_point at;
    uint64_t count;  // bytes arrived so far, this piece included
  };
  uint64_t bytes_;
  milliseconds window_;
  uint64_t total_ = 0;
  std::deque<Arrival> arrivals_;
};

}  // namespace zorla::base
