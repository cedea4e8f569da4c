// The real dispatcher with calls that overlap: a cancel sent right after a start, whichever of
// their tasks runs first; inspections that replace one another; tool commands that must not wait
// behind a hung tool; updates that must not run beside each other. Stand-ins for yt-dlp are
// found in bin/ of a working folder of the test's own.
#include "lib/dispatch_command.hpp"
#include "support/test_main_queue.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace clw;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  Json value;
};

// Every stand-in here waits for minutes unless it is stopped; an answer that takes this long
// means that something waited for one.
constexpr auto answer_bound = 60s;

struct DispatchConcurrency : ::testing::Test {
  void SetUp() override { app.manage(downloader::DownloadManager::create()); }

  std::future<Answer> send(std::string name, Json args, std::span<const lib::CommandSpec> table = lib::command_table()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    shell::Invocation invocation{.command = std::move(name),
                                 .body = std::move(args),
                                 .responder = shell::Responder([promise](bool ok, Json value) {
                                   promise->set_value(Answer{ok, std::move(value)});
                                 }),
                                 .app = app};
    EXPECT_TRUE(lib::dispatch_with(table, invocation));
    return answer;
  }
  static Answer answer_of(std::future<Answer>& answer) {
    if (answer.wait_for(answer_bound) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  void install_ytdlp(const std::string& body) { test::write_script(dir / "bin" / "yt-dlp", body); }
  // The id that a stand-in wrote to `name` once it is there; 0 after thirty seconds without it.
  int written_pid(const std::string& name) {
    for (int i = 0; i < 3000; ++i) {
      int pid = 0;
      if (std::ifstream(dir / name) >> pid) return pid;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }
  // True once no process of that id runs any more (within ten seconds).
  static bool ends(int pid) {
    for (int i = 0; i < 1000; ++i) {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::TempDir dir;
  test::ScopedWorkingDir cwd{dir.path()};
  test::ScopedEnv path{"PATH", (dir / "nothing-here").c_str()};
  std::shared_ptr<test::TestMainQueue> queue = std::make_shared<test::TestMainQueue>();
  shell::AppHandle app{std::make_shared<shell::AppCore>(queue, 2)};
};

// Which of the two tasks the test lets run first. The other one waits, on its pool thread,
// until the first has answered (a start) or has begun (a cancel, which then waits for the
// download it stopped to end, and so for the start's task).
enum class FirstTask { as_they_come, start, cancel };
struct TaskGate {
  FirstTask first = FirstTask::as_they_come;
  std::promise<void> start_answered, cancel_began;
  std::shared_future<void> start_done = start_answered.get_future().share();
  std::shared_future<void> cancel_started = cancel_began.get_future().share();
};
TaskGate* g_gate = nullptr;

const lib::CommandSpec& real_spec(std::string_view name) {
  for (const auto& spec : lib::command_table())
    if (spec.name == name) return spec;
  throw std::logic_error("no such command");
}

asio::awaitable<lib::CommandResult> gated_start(shell::AppHandle app, std::vector<lib::ArgValue> args,
                                                lib::ArrivalTicket ticket) {
  if (g_gate->first == FirstTask::cancel) g_gate->cancel_started.wait();
  auto result = co_await real_spec("start_download").async_body(app, std::move(args), ticket);
  g_gate->start_answered.set_value();
  co_return result;
}

asio::awaitable<lib::CommandResult> gated_cancel(shell::AppHandle app, std::vector<lib::ArgValue> args,
                                                 lib::ArrivalTicket ticket) {
  if (g_gate->first == FirstTask::start) g_gate->start_done.wait();
  g_gate->cancel_began.set_value();
  co_return co_await real_spec("cancel_download").async_body(app, std::move(args), ticket);
}

// The real table, with the download commands' bodies behind the gate.
std::vector<lib::CommandSpec> gated_table() {
  std::vector<lib::CommandSpec> table(lib::command_table().begin(), lib::command_table().end());
  for (auto& spec : table) {
    if (spec.name == "start_download") spec.async_body = gated_start;
    if (spec.name == "cancel_download") spec.async_body = gated_cancel;
  }
  return table;
}

TEST_F(DispatchConcurrency, ACancelSentRightAfterAStartStopsItWhicheverTaskRunsFirst) {
  // A download that would write its file half a second after it starts.
  install_ytdlp(R"(echo $$ >> "$PWD/pids"
/usr/bin/sleep 0.5
echo survived >> "$PWD/survivors")");
  const Json start_args = {{"url", "https://youtu.be/x"}, {"quality", "720"}, {"isAudio", false},
                           {"format", "mp4"}, {"outputDir", (dir / "vault").string()}};
  const auto table = gated_table();
  for (const auto first : {FirstTask::as_they_come, FirstTask::start, FirstTask::cancel}) {
    SCOPED_TRACE(first == FirstTask::start ? "start first" : first == FirstTask::cancel ? "cancel first" : "as they come");
    for (int round = 0; round < 15; ++round) {
      TaskGate gate;
      gate.first = first;
      g_gate = &gate;
      auto started = send("start_download", start_args, table);
      auto cancelled = send("cancel_download", Json::object(), table);
      const auto start_answer = answer_of(started);
      ASSERT_TRUE(start_answer.ok) << start_answer.value.dump();
      const auto cancel_answer = answer_of(cancelled);
      ASSERT_TRUE(cancel_answer.ok) << cancel_answer.value.dump();
      g_gate = nullptr;
      // Once the cancel has answered, the run it stopped is over.
      std::istringstream pids(fs::exists(dir / "pids") ? test::read_file(dir / "pids") : "");
      for (int pid; pids >> pid;) EXPECT_TRUE(ends(pid)) << "round " << round << ": yt-dlp " << pid << " runs on";
    }
  }
  std::this_thread::sleep_for(1s);  // what a lost cancel leaves running would write by now
  EXPECT_FALSE(fs::exists(dir / "survivors")) << test::read_file(dir / "survivors");
}

// A stand-in whose inspection of a link that mentions "hang" records its id and waits for five
// minutes with a child of its own; any other link is described at once.
constexpr const char* inspecting_ytdlp = R"(case "$1" in
  --version) echo 2024.01.01; exit 0 ;;
  -U) echo "start $$" >> "$PWD/updates"; /usr/bin/sleep 0.5; echo "end $$" >> "$PWD/updates"; exit 0 ;;
esac
for arg; do link=$arg; done
case "$link" in
  *hang*) echo $$ > "$PWD/$link"; /usr/bin/sleep 300 & wait ;;
  *) printf '{"title":"Quest","channel":"Pixel"}' ;;
esac)";

TEST_F(DispatchConcurrency, ANewerInspectionStopsTheOneItReplacesAndAnswersAsAlways) {
  install_ytdlp(inspecting_ytdlp);
  auto hung = send("fetch_video_info", {{"url", "hang-1"}});
  const int hung_pid = written_pid("hang-1");
  ASSERT_NE(hung_pid, 0) << "the first inspection's yt-dlp did not start";

  auto newest = send("fetch_video_info", {{"url", "quick"}});
  const auto replaced = answer_of(hung);
  EXPECT_FALSE(replaced.ok);
  EXPECT_EQ(replaced.value, Json(lib::inspection_replaced));
  EXPECT_TRUE(ends(hung_pid));
  const auto answer = answer_of(newest);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.dump(),
            R"({"title":"Quest","uploader":"Pixel","duration":null,"view_count":null,"thumbnail":null,"webpage_url":"quick"})");
}

lib::CommandResult answer_at_once(std::vector<lib::ArgValue>&, lib::ArrivalTicket) { return Json("located"); }

TEST_F(DispatchConcurrency, TheToolStatusAndLocateAnswerWhileInspectionsHang) {
  install_ytdlp(inspecting_ytdlp);
  // The real table, but LOCATE answers without reaching for this machine's file manager: what
  // matters is where it runs.
  std::vector<lib::CommandSpec> table(lib::command_table().begin(), lib::command_table().end());
  for (auto& spec : table)
    if (spec.name == "locate_file_path") spec.sync_body = answer_at_once;

  std::vector<std::future<Answer>> inspections;
  for (int i = 1; i <= 4; ++i) inspections.push_back(send("fetch_video_info", {{"url", "hang-" + std::to_string(i)}}, table));
  const int last_pid = written_pid("hang-4");
  ASSERT_NE(last_pid, 0);

  auto status = send("get_app_info", Json::object(), table);
  auto located = send("locate_file_path", {{"path", "/x"}}, table);
  const auto status_answer = answer_of(status);
  ASSERT_TRUE(status_answer.ok) << status_answer.value.dump();
  EXPECT_EQ(status_answer.value["ytdlp_version"], "2024.01.01");
  EXPECT_EQ(answer_of(located).value, Json("located"));
  // Only the newest inspection still runs; the three it replaced answered.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answer_of(inspections[i]).value, Json(lib::inspection_replaced)) << i;
  EXPECT_EQ(inspections[3].wait_for(0s), std::future_status::timeout);

  auto newest = send("fetch_video_info", {{"url", "quick"}}, table);
  EXPECT_TRUE(answer_of(newest).ok);
  EXPECT_EQ(answer_of(inspections[3]).value, Json(lib::inspection_replaced));
  EXPECT_TRUE(ends(last_pid));
}

TEST_F(DispatchConcurrency, ASecondUpdateWaitsForTheFirst) {
  install_ytdlp(inspecting_ytdlp);
  auto first = send("update_ytdlp", Json::object());
  auto second = send("update_ytdlp", Json::object());
  EXPECT_TRUE(answer_of(first).ok);
  EXPECT_TRUE(answer_of(second).ok);
  // Each run's start and end, in the order they happened: never a start before the last end.
  std::istringstream log(test::read_file(dir / "updates"));
  std::vector<std::string> steps;
  for (std::string step, pid; log >> step >> pid;) steps.push_back(step);
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "end", "start", "end"}));
}

}  // namespace
