// How many bytes of the page's large messages the program holds at once: their text, the value
// read from it and the command's work on it, from reading until the call has ended. A message
// that does not fit waits until earlier calls have ended, so a burst of large calls costs a
// bounded amount of memory and work however many the page sends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace clw::shell {

class ByteBudget;

// The bytes of one message, given back when the lease ends (on whichever thread ends it).
class ByteLease {
 public:
  ByteLease(ByteLease&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  ByteLease& operator=(ByteLease&& other) noexcept;
  ByteLease(const ByteLease&) = delete;
  ByteLease& operator=(const ByteLease&) = delete;
  ~ByteLease() { give_back(); }

  // Takes over another lease of the same budget (the pieces of one message).
  void join(ByteLease&& other) { bytes_ += std::exchange(other.bytes_, 0), other.budget_.reset(); }

 private:
  friend class ByteBudget;
  ByteLease(std::shared_ptr<ByteBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
  void give_back();

  std::shared_ptr<ByteBudget> budget_;
  std::size_t bytes_ = 0;
};

class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  // Called on the thread that ended a lease, after its bytes are back; `now_idle` when nothing is
  // held any more.
  using OnGivenBack = std::function<void(bool now_idle)>;

  static std::shared_ptr<ByteBudget> create(std::size_t limit, OnGivenBack on_given_back) {
    return std::shared_ptr<ByteBudget>(new ByteBudget(limit, std::move(on_given_back)));
  }

  // A lease when `bytes` fit beside what is held. More than the limit fits only when nothing else
  // is held, so that every message can be read in the end.
  std::optional<ByteLease> try_take(std::size_t bytes);
  std::size_t held() const;

 private:
  friend class ByteLease;
  ByteBudget(std::size_t limit, OnGivenBack on_given_back) : limit_(limit), on_given_back_(std::move(on_given_back)) {}
  void give_back(std::size_t bytes);

  const std::size_t limit_;
  const OnGivenBack on_given_back_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
};

}  // namespace clw::shell
