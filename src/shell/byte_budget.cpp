/*
 * Counts the bytes lent out under a mutex and takes them back as leases end, calling the callback
 * after the lock is released so that it may itself call try_take.
 */
#include "shell/byte_budget.hpp"

#include <algorithm>

namespace clw::shell {

ByteLease& ByteLease::operator=(ByteLease&& other) noexcept {
  if (this != &other) {
    give_back();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ByteLease::give_back() {
  if (auto budget = std::exchange(budget_, nullptr)) budget->give_back(std::exchange(bytes_, 0));
}

std::optional<ByteLease> ByteBudget::try_take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // The min keeps the subtraction from wrapping while one oversized lease is out: with a limit of
  // 100 and 150 held, the room left is 0.
  if (held_ != 0 && bytes > limit_ - std::min(held_, limit_)) return std::nullopt;
  held_ += bytes;
  return ByteLease(shared_from_this(), bytes);
}

std::size_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ByteBudget::give_back(std::size_t bytes) {
  bool now_idle = false;
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    now_idle = held_ == 0;
  }
  if (on_given_back_) on_given_back_(now_idle);
}

}  // namespace clw::shell
