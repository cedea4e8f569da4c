/*
 * Pins two glibc malloc thresholds, which also stops the allocator from adjusting them itself, and
 * trims free memory on request.
 */
#include "shell/freed_memory.hpp"

#include <malloc.h>

namespace clw::shell {

namespace {
constexpr int kMappedOnItsOwnBytes = 1024 * 1024;
constexpr int kFreeTopKeptBytes = 4 * 1024 * 1024;
}  // namespace

void keep_freed_memory_small() {
  mallopt(M_MMAP_THRESHOLD, kMappedOnItsOwnBytes);
  mallopt(M_TRIM_THRESHOLD, kFreeTopKeptBytes);
}

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace clw::shell
