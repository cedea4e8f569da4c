/*
 * Claims a data folder the way a program start does and checks what comes back: the folder itself
 * as a RunningCopy, a hand-over to the copy that holds it, or the display its window is on. A
 * later claim blocks until the holder answers or ends, or the wait is stopped, so the holder is
 * served from a second thread or, in one test, from a forked process. The first claim has to
 * succeed before the later one starts, or the roles would swap. Two tables at the end check how
 * display names are compared and chosen.
 */
#include "platform/running_copy.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clw::platform::HandedOver;
using clw::platform::NoAnswer;
using clw::platform::OnOtherDisplay;
using clw::platform::RunningCopy;
using clw::platform::StartRequest;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;  // only reached when a test fails
// Every claim here passes this name, so the folder alone decides whether two starts belong
// together.
constexpr std::string_view kName = "com.clipwarden.test";

// A later start's claim; `stop` ends the wait (never, by default).
auto claim(const fs::path& folder, const StartRequest& request = {"", ":0"}, std::chrono::milliseconds patience = kBound,
           const std::function<void(const NoAnswer&)>& no_answer = {}, std::stop_token stop = {}) {
  return clw::platform::claim_running_copy(folder, kName, request, patience, no_answer, std::move(stop));
}

// A timeout (0) and a poll error (-1) both give false. A closed other end also wakes poll, so true
// does not promise that there are bytes to read.
bool readable(int descriptor, std::chrono::milliseconds timeout) {
  pollfd watch{descriptor, POLLIN, 0};
  return ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1;
}

// Throws when the folder cannot be claimed or another copy already has it, so a test never goes on
// without a real holder. The result is moved out because the holder's lifetime is what keeps the
// folder taken.
RunningCopy claim_first(const fs::path& folder) {
  auto first = claim(folder);
  if (!first) throw std::runtime_error(first.error());
  auto* running = std::get_if<RunningCopy>(&*first);
  if (!running) throw std::runtime_error("the first start for a folder handed over");
  return std::move(*running);
}

// What the running copy's window loop does for one later start, its window being on display
// `window_display`: the request it was given.
std::optional<StartRequest> answer_one_later_start(RunningCopy& running, std::string_view window_display = ":0") {
  // Both waits are bounded, so a thread that runs this ends with an empty result even when no
  // later start comes.
  if (!readable(running.listener(), 30000ms)) return std::nullopt;
  auto start = running.accept_later_start();
  // A connection can be accepted before its request has arrived, hence the second wait, on the
  // connection itself.
  if (!start || !readable(start->descriptor(), 30000ms)) return std::nullopt;
  auto request = start->read_request();
  // A request from ":0.0" to a window on ":0" is answered as presented; one from ":1" is told ":0"
  // instead. A request that could not be read gets no answer.
  if (request && clw::platform::same_display(request->display, window_display))
    start->answer_presented();
  else if (request)
    start->answer_other_display(window_display);
  return request;
}

// The state letter from /proc, such as 'T' for a stopped process, or '?' when there is no such
// entry to read.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name may itself hold spaces and brackets, so the last ") " marks its end: "42 (a)
  // b) T 1" gives 'T'.
  const auto end_of_name = line.rfind(") ");
  return end_of_name == std::string::npos ? '?' : line[end_of_name + 2];
}

// A small file system of the test's own (a tmpfs mounted on a temporary folder), which it can fill
// or make read-only as a user's disk can be; needs the right to mount, which CI has (root).
class ScratchFileSystem {
 public:
  explicit ScratchFileSystem(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    // A failed mount is only recorded, so that a test can skip the cases that need it. The small
    // limits let fill() finish quickly.
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k,nr_inodes=64") == 0;
  }
  ~ScratchFileSystem() {
    // Only a mount of its own is undone. MNT_DETACH takes it off the folder at once, even while a
    // file on it is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void make_read_only() const {
    // A remount changes only the flags of the existing mount, so files made earlier stay readable.
    // Whatever a case needs on the disk must be written before this.
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      throw std::runtime_error("cannot remount read-only");
  }
  // Takes every block and every inode, so that neither a file nor a folder can be made.
  void fill() const {
    // At 4096 bytes a write, 256k holds at most 64 blocks; the loop ends at the first write that
    // stores nothing.
    std::vector<char> block(4096, 'x');
    const int file = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    while (::write(file, block.data(), block.size()) > 0) {
    }
    ::close(file);
    // Empty files take no blocks but one inode each, so this uses up what is left of the 64 until
    // open fails.
    for (int i = 0;; ++i) {
      const int empty = ::open((at_ / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (empty < 0) break;
      ::close(empty);
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

class RunningCopyTest : public ::testing::Test {
 protected:
  clw::test::TempDir temp;
};

TEST_F(RunningCopyTest, LaterStartForTheSameFolderHandsOverWithItsStartupId) {
  // The data folder does not exist yet: the first start creates it.
  const fs::path folder = temp.path() / "data" / "com.clipwarden.app";
  RunningCopy running = claim_first(folder);
  ASSERT_GE(running.listener(), 0);
  // An empty shortfall means that the folder could be locked; the cases with a folder that cannot
  // be written rely on the same sign.
  EXPECT_EQ(running.shortfall(), "");
  // The claim below blocks this thread until it is answered, so the answer has to come from
  // another one. Without launch::async the work might be put off until get(), which is reached
  // only after the claim.
  auto answered = std::async(std::launch::async, [&] { return answer_one_later_start(running); });

  // ":0.0" is screen 0 of ":0", so the request counts as one from the same display, yet its text
  // arrives unchanged.
  auto later = claim(folder, {"desktop_TIME4242", ":0.0"});
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  const auto request = answered.get();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->startup_id, "desktop_TIME4242");
  EXPECT_EQ(request->display, ":0.0");
}

TEST_F(RunningCopyTest, ALaterStartOnAnotherDisplayIsToldWhereTheWindowIs) {
  const fs::path folder = temp.path() / "data";
  RunningCopy running = claim_first(folder);
  auto answered = std::async(std::launch::async, [&] { return answer_one_later_start(running, ":0"); });

  auto later = claim(folder, {"", ":1"});
  ASSERT_TRUE(later.has_value()) << later.error();
  const auto* elsewhere = std::get_if<OnOtherDisplay>(&*later);
  ASSERT_NE(elsewhere, nullptr) << "the later start was taken over from another display";
  EXPECT_EQ(elsewhere->display, ":0");
  ASSERT_TRUE(answered.get().has_value());
}

TEST_F(RunningCopyTest, TheSameFolderThroughALinkIsTheSameCopy) {
  const fs::path folder = temp.path() / "data";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, temp.path() / "link");
  RunningCopy running = claim_first(folder);
  auto answered = std::async(std::launch::async, [&] { return answer_one_later_start(running); });

  // The two claims spell the folder differently, so they can only meet if the link is resolved
  // first.
  auto later = claim(temp.path() / "link");
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  EXPECT_TRUE(answered.get().has_value());
}

TEST_F(RunningCopyTest, CopiesWithSeparateFoldersRunSideBySide) {
  RunningCopy first = claim_first(temp.path() / "one");
  // Nobody serves the first copy's listener, so this claim can return a RunningCopy only by
  // getting a folder of its own.
  auto second = claim(temp.path() / "two", {"", ":0"}, 2s);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(std::holds_alternative<RunningCopy>(*second));
}

TEST_F(RunningCopyTest, AStartWhileTheCopyEndsSaysSoWaitsAndThenRuns) {
  const fs::path folder = temp.path() / "data";
  // Held in an optional so that the other thread can end it at a chosen moment with reset().
  auto running = std::make_optional(claim_first(folder));
  running->stop_answering();  // its window loop has ended; it still writes its data
  std::promise<void> told;
  std::optional<NoAnswer::Cause> cause;
  std::atomic<bool> ended = false;
  // The flag is set before the lock is let go. The other way round, the later start could take the
  // folder and still read false.
  std::thread ending([&] {
    told.get_future().wait_for(kBound);
    ended = true;
    running.reset();  // the process ends: the lock goes with it
  });

  // A promise can be set only once, so a second report of the same silence would throw here.
  auto later = claim(folder, {"", ":0"}, 100ms, [&](const NoAnswer& silence) {
    cause = silence.cause;
    told.set_value();
  });
  // Read before the join, because after it the flag is true whatever the order was.
  const bool ended_before = ended;
  ending.join();
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<RunningCopy>(*later)) << "the later start runs once the folder is free";
  EXPECT_TRUE(ended_before) << "the later start ran while the ending copy still used the folder";
  EXPECT_EQ(cause, NoAnswer::Cause::ending);
}

// A copy that is slow to answer (its window loop is late on a busy machine) is reported once the
// patience has passed, and still gets the hand-over when it answers.
TEST_F(RunningCopyTest, ASlowCopyIsToldAfterThePatienceAndStillHandsOver) {
  const fs::path folder = temp.path() / "data";
  RunningCopy running = claim_first(folder);
  std::promise<void> told;
  // The copy starts answering only once the later start has reported the silence, so the report
  // cannot be missed through a quick answer.
  auto answered = std::async(std::launch::async, [&] {
    told.get_future().wait_for(kBound);
    return answer_one_later_start(running);
  });
  std::vector<NoAnswer> silences;
  const auto started = Clock::now();
  Clock::duration told_after{};
  auto later = claim(folder, {"", ":0"}, 300ms, [&](const NoAnswer& silence) {
    silences.push_back(silence);
    told_after = Clock::now() - started;
    told.set_value();
  });
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  EXPECT_TRUE(answered.get().has_value());
  // One silence gives one report, however long the wait goes on after it.
  ASSERT_EQ(silences.size(), 1u);
  EXPECT_EQ(silences[0].cause, NoAnswer::Cause::busy);
  // The holder lives in the test's own process, so that is the process id the report must name.
  EXPECT_EQ(silences[0].pid, ::getpid());
  EXPECT_GE(told_after, 300ms) << "told before the patience had passed";
}

TEST_F(RunningCopyTest, TheWaitForACopyThatDoesNotAnswerEndsWhenStopped) {
  const fs::path folder = temp.path() / "data";
  RunningCopy running = claim_first(folder);  // listens, but its window loop never turns
  std::stop_source stop;
  std::thread stopping([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto started = Clock::now();
  // With no answer to come and the folder never let go, the stop request is what ends this wait,
  // and the result is then an error rather than a claim.
  auto later = claim(folder, {"", ":0"}, 0ms, {}, stop.get_token());
  stopping.join();
  ASSERT_FALSE(later.has_value());
  EXPECT_NE(later.error().find("does not answer"), std::string::npos) << later.error();
  EXPECT_GE(Clock::now() - started, 300ms) << "gave up before it was stopped";
}

// The running copy in a process of its own, which the test stops and lets run again.
TEST_F(RunningCopyTest, AStoppedCopyIsToldAtOnceAndHandsOverOnceItRunsAgain) {
  const fs::path folder = temp.path() / "data";
  // The child writes one byte once it holds the folder. Claiming before that could make the test
  // itself the first copy.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  // The child leaves through _exit, so it does not run the rest of the test or the clean-up of the
  // temporary folder it shares with its parent.
  if (copy == 0) {
    ::close(ready[0]);
    RunningCopy running = claim_first(folder);
    (void)!::write(ready[1], "r", 1);
    ::_exit(answer_one_later_start(running) ? 0 : 1);
  }
  ::close(ready[1]);
  char byte;
  // The parent has closed its own write end, so a child that ends early gives a read of 0 here
  // instead of a wait without end.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(copy, SIGSTOP);
  while (process_state(copy) != 'T') std::this_thread::sleep_for(10ms);

  // A signal takes effect at some later moment, so the loop above has waited for state 'T' before
  // the claim is made.
  std::vector<NoAnswer> told;
  const auto started = Clock::now();
  Clock::duration told_after{};
  // The patience is the full 30 s, so an early report can only come from noticing that the process
  // is stopped. The callback then wakes the copy, which lets this same claim be answered.
  auto later = claim(folder, {"", ":0"}, kBound, [&](const NoAnswer& silence) {
    told.push_back(silence);
    told_after = Clock::now() - started;
    ::kill(copy, SIGCONT);
  });
  ::kill(copy, SIGCONT);  // whatever came of it
  // Exit status 0 means that the child read a request; waiting for it also keeps it from staying
  // behind as a zombie.
  int status = 0;
  ::waitpid(copy, &status, 0);

  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].cause, NoAnswer::Cause::stopped);
  EXPECT_EQ(told[0].pid, copy);
  EXPECT_LT(told_after, kBound) << "a stopped copy was only told after the patience";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy did not get the request";
}

// A data folder that cannot be written is still one the program runs for, and the one-copy rule
// holds where the running copy can still be found.
TEST_F(RunningCopyTest, AFolderThatCannotBeWrittenStillRunsOneCopy) {
  struct Case {
    const char* what;
    bool needs_mount;
    bool locked;  // the folder can still be locked: a start while the copy ends waits for its end
    // The functions capture nothing and so convert to plain pointers; what they need comes in as
    // arguments.
    fs::path (*prepare)(const fs::path& at, const ScratchFileSystem& disk);  // answers the data folder
  };
  const Case cases[] = {
      {"a read-only folder whose lock file exists", true, true,
       [](const fs::path& at, const ScratchFileSystem& disk) {
         fs::create_directories(at / "app");
         clw::test::write_file(at / "app" / "instance.lock", "");
         disk.make_read_only();
         return at / "app";
       }},
      {"a read-only folder without a lock file", true, false,
       [](const fs::path& at, const ScratchFileSystem& disk) {
         fs::create_directories(at / "app");
         disk.make_read_only();
         return at / "app";
       }},
      {"a full file system where the folder must be made", true, false,
       [](const fs::path& at, const ScratchFileSystem& disk) {
         disk.fill();
         return at / "app";
       }},
      {"a file where the folder must be made", false, false,
       [](const fs::path& at, const ScratchFileSystem&) {
         clw::test::write_file(at / "file", "not a folder");
         return at / "file" / "app";
       }},
  };
  // Collects the cases that could not be set up, so that the others still run.
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clw::test::TempDir scratch;
    const fs::path at = scratch.path() / "disk";
    // Declared after the temporary folder and so destroyed before it: the mount is gone when the
    // folder is removed.
    ScratchFileSystem disk(at);
    if (c.needs_mount && !disk.mounted()) {
      skipped += std::string(" ") + c.what + ";";
      continue;
    }
    // Runs after the mount, which would hide anything put into the folder earlier.
    const fs::path folder = c.prepare(at, disk);

    auto first = claim(folder);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto* running = std::get_if<RunningCopy>(&*first);
    ASSERT_NE(running, nullptr);
    // The shortfall is empty exactly where the folder could be locked: a read-only folder with its
    // lock file passes, one without it reports what is missing.
    EXPECT_EQ(running->shortfall().empty(), c.locked) << running->shortfall();
    auto answered = std::async(std::launch::async, [&] { return answer_one_later_start(*running); });
    auto later = claim(folder, {"later", ":0"});
    ASSERT_TRUE(later.has_value()) << later.error();
    // The hand-over must work even where no lock could be taken, so finding the running copy
    // cannot depend on the lock alone.
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later)) << "two windows for one folder";
    const auto request = answered.get();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->startup_id, "later");
  }
  // GTEST_SKIP leaves the test at once, so it comes after the loop, when every case that can run
  // has run.
  if (!skipped.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (mounting needs root), not tested:" << skipped;
}

// The screen after the dot does not count and "unix:0" equals ":0", but the host does:
// "localhost:10.0" is not ":10". Numbers are compared whole, so ":10" is not ":1". An empty name
// matches nothing, not even another empty one.
TEST(SameDisplayTest, NamesOfOneDisplayMatch) {
  struct Case {
    const char* one;
    const char* other;
    bool same;
  };
  const Case cases[] = {
      {":0", ":0", true},
      {":0", ":0.0", true},
      {":0.1", "unix:0", true},
      {":0", ":1", false},
      {":10", ":1", false},
      {"localhost:10.0", ":10", false},
      {"localhost:10.0", "localhost:10", true},
      {"wayland-0", "wayland-0", true},
      {"wayland-0", "wayland-1", false},
      {"wayland-0", ":0", false},
      {"", ":0", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clw::platform::same_display(c.one, c.other), c.same) << c.one << " / " << c.other;
    // Asked both ways round, since either side may be the running window's display.
    EXPECT_EQ(clw::platform::same_display(c.other, c.one), c.same) << c.other << " / " << c.one;
  }
}

// A Wayland display that is set and not empty goes before the X11 one, unless GDK_BACKEND names
// x11 alone. With neither set, the result is empty.
TEST(DisplayOfThisStartTest, IsTheDisplayGdkWouldOpen) {
  struct Case {
    const char* wayland;
    const char* x11;
    const char* backend;
    const char* display;
  };
  const Case cases[] = {
      {nullptr, ":1", nullptr, ":1"},
      {"wayland-0", ":1", nullptr, "wayland-0"},
      {"", ":1", nullptr, ":1"},
      {"wayland-0", ":1", "x11", ":1"},
      {"wayland-0", ":1", "wayland,x11", "wayland-0"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // All three variables are set for each row, or the display the test itself runs under would
    // leak into the result.
    clw::test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland), x11("DISPLAY", c.x11), backend("GDK_BACKEND", c.backend);
    EXPECT_EQ(clw::platform::display_of_this_start(), c.display)
        << (c.wayland ? c.wayland : "-") << " " << (c.x11 ? c.x11 : "-") << " " << (c.backend ? c.backend : "-");
  }
}

}  // namespace
