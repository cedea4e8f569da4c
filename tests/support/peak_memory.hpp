// How much this process's peak resident memory grows while a test runs, for tests that bound
// what the program may hold whatever a child writes.
#pragma once

#include <cstddef>

namespace clw::test {

class PeakMemoryGrowth {
 public:
  // Starts from the present: the kernel's peak is reset to the present use where it allows
  // that; otherwise the growth counts from the peak so far, which only makes it smaller.
  PeakMemoryGrowth();

  // Bytes by which the peak resident memory rose since the start.
  std::size_t bytes() const;

 private:
  std::size_t start_;
};

}  // namespace clw::test
