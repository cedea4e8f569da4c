// Handing memory that large calls freed back to the system. glibc's allocator raises its own
// thresholds after the first large free and then keeps up to 64 MiB of freed memory in each
// thread's arena; the runtime's workers, which read and run large calls, would each keep that.
#pragma once

namespace clw::shell {

// Fixed thresholds, set once at start-up: large buffers are mapped for themselves and unmapped
// when freed, and an arena's free top is given back beyond a few megabytes.
void keep_freed_memory_small();
// Gives back the free pages inside the arenas (after a burst of large calls has ended).
void give_back_freed_memory();

}  // namespace clw::shell
