/*
 * Checks the exact text that the version query and the self-update return, by running them on
 * small shell scripts put in place of yt-dlp. In the two table tests each row holds a script body
 * and the expected result. The row's script overwrites the same path just before the call, so rows
 * depend on nothing from earlier ones.
 */
#include "downloader/sidecar_mgr.hpp"
#include "platform/tool_run.hpp"
#include "platform/utf8.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace {

namespace fs = std::filesystem;
using clw::downloader::get_ytdlp_version;
using clw::downloader::run_ytdlp_update;
using clw::test::TempDir;
using clw::test::write_script;

// UTF-8 form of U+FFFD, which takes the place of output bytes that are not valid UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

TEST(GetYtdlpVersion, FollowsTheExitCodeAndTrimsStandardOutput) {
  // A non-zero exit or a death by signal gives "Unknown" even if a version was printed, while a
  // clean exit with no output gives an empty string. Trimming covers Unicode white space too, and
  // standard error is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {"echo 2024.08.06", "2024.08.06"},
      {"printf ' \\t2024.08.06\\r\\n\\n'; echo 'warning' >&2", "2024.08.06"},
      {"printf '\\302\\2402024.08.06\\342\\200\\250'", "2024.08.06"},  // NBSP, line separator
      {"echo \"$#:$*\"", "2:--version --ignore-config"},
      {"echo 2024.08.06; exit 2", "Unknown"},
      {"kill -KILL $$", "Unknown"},
      {"exit 0", ""},
      {"printf ' \\n'", ""},
      {"printf 'v\\377\\300\\n'", "v" + fffd + fffd},
  };
  TempDir dir;
  for (const auto& [body, expected] : cases) {
    write_script(dir / "yt-dlp", body);
    EXPECT_EQ(get_ytdlp_version(dir / "yt-dlp"), expected) << body;
  }
  EXPECT_EQ(get_ytdlp_version(dir / "missing"), "Unknown");
}

TEST(RunYtdlpUpdate, SuccessAndFailureTexts) {
  using Outcome = std::expected<std::string, std::string>;
  // Success text is kept untrimmed unless it is only white space, when a fixed sentence replaces
  // it. A failure joins standard output, ": " and standard error, so "out\r\n" and " err \n"
  // become "out\r\n:  err \n". The bytes 355 240 200 encode a surrogate, which UTF-8 forbids,
  // hence three replacement characters.
  const std::pair<std::string, Outcome> cases[] = {
      {"echo 'Updated yt-dlp to stable@2024.08.06'",
       Outcome("Updated yt-dlp to stable@2024.08.06\n")},
      {"printf '  yt-dlp is up to date\\n\\n'; echo note >&2",
       Outcome("  yt-dlp is up to date\n\n")},
      {"echo \"$#:$*\"", Outcome("2:-U --ignore-config\n")},
      {"printf ' \\n\\t'", Outcome("yt-dlp updated successfully!")},
      {"echo 'only on stderr' >&2", Outcome("yt-dlp updated successfully!")},
      {"printf 'caf\\303 ok'", Outcome("caf" + fffd + " ok")},
      {"echo 'ERROR: cannot update' >&2; exit 1",
       std::unexpected(std::string(": ERROR: cannot update\n"))},
      {"printf 'out\\r\\n'; printf ' err \\n' >&2; exit 100",
       std::unexpected(std::string("out\r\n:  err \n"))},
      {"printf '\\377'; printf '\\355\\240\\200' >&2; exit 2",
       std::unexpected(fffd + ": " + fffd + fffd + fffd)},
      {"exit 1", std::unexpected(std::string(": "))},
  };
  TempDir dir;
  for (const auto& [body, expected] : cases) {
    write_script(dir / "yt-dlp", body);
    EXPECT_EQ(run_ytdlp_update(dir / "yt-dlp"), expected) << body;
  }
}

TEST(RunYtdlpUpdate, StartFailureNamesTheSystemError) {
  using Failure = std::unexpected<std::string>;
  TempDir dir;
  EXPECT_EQ(run_ytdlp_update(dir / "gone"),
            Failure("Failed to run update: No such file or directory"));
  // This file exists but cannot be executed, so the system error differs from the one for a
  // missing path.
  clw::test::write_file(dir / "plain-file", "not a program");
  EXPECT_EQ(run_ytdlp_update(dir / "plain-file"),
            Failure("Failed to run update: Permission denied"));
}

}  // namespace
