/*
 * Sends calls through the command dispatcher and checks which names match, how arguments are read
 * and on which thread the work and the answer happen. A call is built from a name and a body,
 * passed to dispatch_with along with a command table, and its answer returns through a future that
 * the responder fills. Some tests use the real table, others a copy whose bodies only record what
 * they received. Those bodies write to globals from other threads, so the tests read the globals
 * only after the answer has arrived.
 */
#include "lib/dispatch_command.hpp"
#include "support/test_main_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace clw;
using Json = nlohmann::ordered_json;
using shell::InvokeBody;
using shell::Invocation;

// The thread is the one on which the responder's callback ran, which says nothing by itself about
// where the command body ran; the recording bodies note that separately.
struct Answer {
  bool ok = false;
  Json value;
  std::thread::id thread;
};

// Each test gets its own queue and application. The table is a parameter of the dispatch helper so
// that the same path serves both the real commands and the recording ones.
struct DispatchTest : ::testing::Test {
  std::shared_ptr<test::TestMainQueue> queue = std::make_shared<test::TestMainQueue>();
  shell::AppHandle app{std::make_shared<shell::AppCore>(queue, 2)};

  struct Call {
    Invocation invocation;
    std::future<Answer> answer;
  };
  // Builds a call without dispatching it, for tests that must look at the future themselves before
  // anything has waited on it.
  Call make_call(std::string name, InvokeBody body) {
    // A promise cannot be copied, so it is shared. The callback captures its own reference, which
    // keeps the promise alive after this function returns and leaves the local one usable for
    // get_future below, as the members in the braces are evaluated in order.
    auto promise = std::make_shared<std::promise<Answer>>();
    Call call{Invocation{.command = std::move(name),
                         .body = std::move(body),
                         .responder = shell::Responder([promise](bool ok, Json value) {
                           // set_value throws when called a second time, so a command that
                           // answered twice would not go unnoticed here.
                           promise->set_value(Answer{ok, std::move(value), std::this_thread::get_id()});
                         }),
                         .app = app},
              promise->get_future()};
    return call;
  }
  // Dispatches through `table` (the real one by default) and waits for the answer.
  std::pair<bool, std::optional<Answer>> dispatch(std::string name, InvokeBody body,
                                                  std::span<const lib::CommandSpec> table = lib::command_table()) {
    // The result has three forms: false without an answer when no command matched, true without an
    // answer when a matched command stayed silent for the whole wait, and true with the answer
    // otherwise. Callers therefore check the optional before they read it.
    auto call = make_call(std::move(name), std::move(body));
    const bool handled = lib::dispatch_with(table, call.invocation);
    if (!handled) {
      EXPECT_FALSE(call.invocation.responder.answered()) << "an unmatched call is left for the shell";
      return {false, std::nullopt};
    }
    // Generous: the real tool commands run yt-dlp, which starts slowly on a busy machine.
    if (call.answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {true, std::nullopt};
    return {true, call.answer.get()};
  }
};

TEST_F(DispatchTest, TheTableHoldsTheTenCommandsWithTheirKindsAndArgumentsInOrder) {
  using K = lib::CommandSpec::Kind;
  using A = lib::ArgKind;
  using L = shell::ToolLane;
  // One row of the expected table. The defaults fit the plain commands, so only those with a lane
  // or an arrival hook spell these members out.
  struct Expected {
    std::string_view name;
    K kind;
    std::vector<std::pair<std::string_view, A>> args;
    std::optional<L> lane = std::nullopt;  // for those that wait on a tool
    bool acts_on_arrival = false;
  };
  const std::vector<Expected> expected = {
      {"get_app_info", K::waits_on_tools, {}, L::status},
      {"update_ytdlp", K::waits_on_tools, {}, L::update},
      {"fetch_video_info", K::waits_on_tools, {{"url", A::text}}, L::inspection, true},
      {"open_file_path", K::synchronous, {{"path", A::text}}},
      {"open_folder_path", K::synchronous, {{"path", A::text}}},
      {"locate_file_path", K::waits_on_tools, {{"path", A::text}}, L::files},
      {"check_files_exist", K::synchronous, {{"paths", A::text_list}}},
      {"start_download", K::asynchronous,
       {{"url", A::text}, {"quality", A::text}, {"isAudio", A::boolean}, {"format", A::text}, {"outputDir", A::text}},
       std::nullopt, true},
      {"cancel_download", K::asynchronous, {}, std::nullopt, true},
      {"pick_download_folder", K::asynchronous, {}},
  };
  const auto table = lib::command_table();
  // The sizes must agree before the loop, because it indexes the real table by the expected one's
  // positions. The same holds for the argument lists further down.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].name));
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].kind, expected[i].kind);
    ASSERT_EQ(table[i].args.size(), expected[i].args.size());
    for (std::size_t a = 0; a < expected[i].args.size(); ++a) {
      EXPECT_EQ(table[i].args[a].key, expected[i].args[a].first);
      EXPECT_EQ(table[i].args[a].kind, expected[i].args[a].second);
    }
    // A spec carries one body and not the other: commands that wait on tools use the synchronous
    // body just as the quick ones do, and only asynchronous commands have the coroutine.
    EXPECT_EQ(table[i].sync_body != nullptr, expected[i].kind != K::asynchronous);
    EXPECT_EQ(table[i].async_body != nullptr, expected[i].kind == K::asynchronous);
    // The lane is compared only where the row names one; the lane of other commands is left
    // unchecked.
    if (expected[i].lane) {
      EXPECT_EQ(table[i].lane, *expected[i].lane);
    }
    EXPECT_EQ(table[i].on_arrival != nullptr, expected[i].acts_on_arrival);
  }
}

// (pick_download_folder is left out: it answers only when the user closes its dialog.)
TEST_F(DispatchTest, OnlyExactNamesMatch) {
  // The near misses differ by letter case, by a space or line break at an end, or by a missing or
  // added character. The rows that match run the real command bodies with whatever tools the
  // machine has, so only the arrival of an answer is checked, not its success.
  const std::pair<const char*, bool> names[] = {
      {"get_app_info", true},           {"GET_APP_INFO", false},        {"Get_app_info", false},
      {"get_app_info ", false},         {" get_app_info", false},       {"get_app", false},
      {"get_app_info_", false},         {"", false},                    {"plugin:event|listen", false},
      {"start_downloa", false},         {"cancel_download", true},      {"pick_download_folde", false},
      {"check_files_exist\n", false},   {"update_ytdlp", true},
  };
  for (const auto& [name, matches] : names) {
    SCOPED_TRACE(name);
    auto [handled, answer] = dispatch(name, Json::object());
    EXPECT_EQ(handled, matches);
    if (matches) {
      EXPECT_TRUE(answer.has_value()) << "a matched command always answers";
    }
  }
}

TEST_F(DispatchTest, ArgumentFailuresNameTheCommandAndTheKey) {
  const std::vector<unsigned char> raw = {1, 2, 3};
  struct Case {
    const char* command;
    InvokeBody body;
    std::string error;
  };
  // Keys are checked in the order of the command's table entry, and the first bad one is reported.
  // The row lacking both url and format names url, and the one lacking both format and outputDir
  // names format. Nothing is converted: neither the text "true" nor the number 1 passes as a
  // boolean, and "URL" does not stand for "url".
  const Case cases[] = {
      {"fetch_video_info", Json::object(),
       "invalid args `url` for command `fetch_video_info`: command fetch_video_info missing required key url"},
      {"fetch_video_info", Json{{"url", 5}},
       "invalid args `url` for command `fetch_video_info`: invalid type: number, expected a string"},
      {"fetch_video_info", Json{{"URL", "https://x"}},
       "invalid args `url` for command `fetch_video_info`: command fetch_video_info missing required key url"},
      {"fetch_video_info", Json::array({"https://x"}),
       "invalid args `url` for command `fetch_video_info`: command fetch_video_info missing required key url"},
      {"fetch_video_info", std::vector<std::uint8_t>(raw.begin(), raw.end()),
       "invalid args `url` for command `fetch_video_info`: the arguments were sent as raw bytes, expected a JSON object"},
      {"open_file_path", Json{{"path", nullptr}},
       "invalid args `path` for command `open_file_path`: invalid type: null, expected a string"},
      {"open_folder_path", Json{{"path", Json::array()}},
       "invalid args `path` for command `open_folder_path`: invalid type: array, expected a string"},
      {"locate_file_path", Json{{"path", true}},
       "invalid args `path` for command `locate_file_path`: invalid type: boolean, expected a string"},
      {"check_files_exist", Json{{"paths", {"a", 1, "b"}}},
       "invalid args `paths` for command `check_files_exist`: invalid type: number at index 1, expected a string"},
      {"check_files_exist", Json{{"paths", "a"}},
       "invalid args `paths` for command `check_files_exist`: invalid type: string, expected an array of strings"},
      {"start_download",
       Json{{"url", "u"}, {"quality", "best"}, {"isAudio", "true"}, {"format", "mp4"}, {"outputDir", "/d"}},
       "invalid args `isAudio` for command `start_download`: invalid type: string, expected a boolean"},
      {"start_download",
       Json{{"url", "u"}, {"quality", "best"}, {"isAudio", 1}, {"format", "mp4"}, {"outputDir", "/d"}},
       "invalid args `isAudio` for command `start_download`: invalid type: number, expected a boolean"},
      {"start_download", Json{{"quality", "best"}, {"isAudio", true}, {"outputDir", "/d"}},
       "invalid args `url` for command `start_download`: command start_download missing required key url"},
      {"start_download", Json{{"url", "u"}, {"quality", "best"}, {"isAudio", false}},
       "invalid args `format` for command `start_download`: command start_download missing required key format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto [handled, answer] = dispatch(c.command, c.body);
    // Bad arguments still count as handled, since the name matched; the page gets a rejection
    // whose value is the plain message string.
    EXPECT_TRUE(handled);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json(c.error));
  }
}

// A table with the real commands' shapes whose bodies record what they received and where.
struct Recorded {
  std::vector<lib::ArgValue> args;
  std::thread::id thread;
  bool on_pool = false;
  bool on_tool_thread = false;
};
// Each recording body replaces this as a whole, so no member is left over from an earlier command.
// It describes the last body that ran.
Recorded g_recorded;
// Synchronous bodies receive no application handle, so record_sync finds the tool lanes through
// this global. It stays empty outside the thread test.
shell::AppHandle g_recording_app;  // the application of the test that records

// Asks each lane's executor whether the current thread belongs to it. A lane left out of this list
// would make its commands look as if they ran off the tool threads.
bool on_a_tool_lane(const shell::AppHandle& app) {
  for (auto lane : {shell::ToolLane::inspection, shell::ToolLane::update, shell::ToolLane::status, shell::ToolLane::files})
    if (app.tool_executor(lane).running_in_this_thread()) return true;
  return false;
}

lib::CommandResult record_sync(std::vector<lib::ArgValue>& args, lib::ArrivalTicket) {
  // An empty handle short-circuits to false, so tests that do not care about threads can use this
  // body without setting the global.
  g_recorded = {args, std::this_thread::get_id(), false, g_recording_app && on_a_tool_lane(g_recording_app)};
  return Json("sync done");
}
// The parameters are taken by value so that the coroutine frame owns them; references could dangle
// once the caller has gone on.
asio::awaitable<lib::CommandResult> record_async(shell::AppHandle app, std::vector<lib::ArgValue> args,
                                                 lib::ArrivalTicket) {
  g_recorded = {args, std::this_thread::get_id(), app.executor().running_in_this_thread(), false};
  co_return Json("async done");
}
lib::CommandResult throw_sync(std::vector<lib::ArgValue>&, lib::ArrivalTicket) { throw std::runtime_error("body blew up"); }

// Copies every real spec, so names, kinds, argument lists, lanes and arrival hooks stay as they
// are, and replaces only the bodies. A body that was null stays null, which keeps each command's
// shape intact.
std::vector<lib::CommandSpec> recording_table() {
  std::vector<lib::CommandSpec> table;
  for (const auto& spec : lib::command_table()) {
    auto copy = spec;
    copy.sync_body = spec.sync_body ? record_sync : nullptr;
    copy.async_body = spec.async_body ? record_async : nullptr;
    table.push_back(copy);
  }
  // An additional command that the real table does not have, whose body does nothing but throw.
  table.push_back({"throws", lib::CommandSpec::Kind::synchronous, {}, throw_sync});
  return table;
}

TEST_F(DispatchTest, ArgumentsAreTakenUnchangedAndExtraMembersIgnored) {
  // The dispatcher receives a span, which does not own its elements, so the table is kept in a
  // local that outlives all the calls.
  const auto table = recording_table();
  struct Case {
    const char* command;
    Json body;
    std::vector<lib::ArgValue> args;
  };
  // Arguments arrive in the table's order, whatever order the page used: the download row sends
  // outputDir first and url near the end, yet the body receives url first. White space, empty
  // texts, list order and repeats are kept. A command without arguments accepts even a number or
  // an array as its body.
  const Case cases[] = {
      {"fetch_video_info", Json{{"url", "  https://youtu.be/x \t"}, {"format", "mp4"}},
       {std::string("  https://youtu.be/x \t")}},
      {"open_file_path", Json{{"path", ""}}, {std::string("")}},
      {"check_files_exist", Json{{"paths", Json::array()}}, {std::vector<std::string>{}}},
      {"check_files_exist", Json{{"paths", {"b", "a", "b"}}}, {std::vector<std::string>{"b", "a", "b"}}},
      {"start_download",
       Json{{"outputDir", "/v"}, {"format", "mp3"}, {"isAudio", true}, {"quality", "audio_only"}, {"url", "u"}, {"x", 1}},
       {std::string("u"), std::string("audio_only"), true, std::string("mp3"), std::string("/v")}},
      {"get_app_info", Json{{"anything", 1}}, {}},
      {"update_ytdlp", Json(42), {}},
      {"cancel_download", Json::array(), {}},
      {"pick_download_folder", Json{{"title", 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto [handled, answer] = dispatch(c.command, c.body, table);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->value.dump();
    EXPECT_EQ(g_recorded.args, c.args);
  }
  // Commands without page arguments do not look at the arguments, even raw bytes.
  auto [handled, answer] = dispatch("get_app_info", std::vector<std::uint8_t>{0xff}, table);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
}

TEST_F(DispatchTest, QuickCommandsRunOnTheCallingThreadToolCommandsOnToolThreadsAndAsynchronousOnesOnThePool) {
  const auto table = recording_table();
  g_recording_app = app;
  // Uses make_call directly, because the dispatch helper waits for an answer and would hide one
  // that came late.
  auto sync_call = make_call("check_files_exist", Json{{"paths", Json::array()}});
  ASSERT_TRUE(lib::dispatch_with(table, sync_call.invocation));
  // A wait of zero only asks whether the answer is already there.
  ASSERT_EQ(sync_call.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "answered before the dispatcher returned";
  auto sync_answer = sync_call.answer.get();
  EXPECT_EQ(sync_answer.value, Json("sync done"));
  EXPECT_EQ(sync_answer.thread, std::this_thread::get_id());
  // Checks the body's thread in addition to the answer's, as the two could differ.
  EXPECT_EQ(g_recorded.thread, std::this_thread::get_id());

  // Those that wait on a tool or D-Bus answer from a tool thread: neither the UI thread nor the
  // runtime's workers wait for them.
  for (const char* name : {"get_app_info", "update_ytdlp", "fetch_video_info", "locate_file_path"}) {
    SCOPED_TRACE(name);
    // One body with both url and path serves all four commands, since members that a command does
    // not ask for are ignored.
    auto [tool_handled, tool_answer] = dispatch(name, Json{{"url", "u"}, {"path", "p"}}, table);
    ASSERT_TRUE(tool_answer);
    EXPECT_EQ(tool_answer->value, Json("sync done"));
    EXPECT_TRUE(g_recorded.on_tool_thread);
    EXPECT_NE(tool_answer->thread, std::this_thread::get_id());
  }
  // An argument failure of such a command is answered from its tool thread as well.
  auto [bad_tool_handled, bad_tool] = dispatch("fetch_video_info", Json::object(), table);
  ASSERT_TRUE(bad_tool);
  EXPECT_FALSE(bad_tool->ok);
  EXPECT_NE(bad_tool->thread, std::this_thread::get_id());

  // The pool flag comes from the application's executor, so this tells a worker of the runtime
  // from any other thread that is merely not the caller's.
  auto [handled, answer] = dispatch("cancel_download", Json::object(), table);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, Json("async done"));
  EXPECT_TRUE(g_recorded.on_pool);
  EXPECT_NE(g_recorded.thread, std::this_thread::get_id());

  // An argument failure of an asynchronous command is answered by its task, too.
  auto [bad_handled, bad] = dispatch("start_download", Json::object(), table);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_NE(bad->thread, std::this_thread::get_id());
  // Empties the global so that it does not hold on to this test's application after the fixture is
  // gone.
  g_recording_app = shell::AppHandle();
}

TEST_F(DispatchTest, AFailingBodyStillAnswersWithItsText) {
  const auto table = recording_table();
  auto [handled, answer] = dispatch("throws", Json::object(), table);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  // The exception does not escape the dispatcher; the text from its what() becomes the value of
  // the rejection.
  EXPECT_EQ(answer->value, Json("body blew up"));
}

TEST_F(DispatchTest, ADroppedResponderRejectsInsteadOfLeavingThePageWaiting) {
  auto call = make_call("anything", Json::object());
  // Overwriting the invocation destroys its unanswered responder, and that must invoke the
  // callback with a failure at once. If the callback were just dropped, the promise would die with
  // it: the future would be ready as well, but get() would throw a broken promise error instead of
  // returning an answer.
  call.invocation = Invocation{};
  ASSERT_EQ(call.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(call.answer.get().ok);
}

}  // namespace
