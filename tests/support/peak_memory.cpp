#include "peak_memory.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace clw::test {
namespace {

// The peak resident memory of this process ("VmHWM" in /proc/self/status), in bytes.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    std::size_t kibibytes = 0;
    if (key == "VmHWM:" && status >> kibibytes) return kibibytes * 1024;
    status.ignore(1 << 16, '\n');
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

}  // namespace

PeakMemoryGrowth::PeakMemoryGrowth() {
  std::ofstream("/proc/self/clear_refs") << "5";  // 5: reset the peak to the present use
  start_ = peak_resident_bytes();
}

std::size_t PeakMemoryGrowth::bytes() const {
  const std::size_t peak = peak_resident_bytes();
  return peak > start_ ? peak - start_ : 0;
}

}  // namespace clw::test
