// The desktop's native folder-picker dialog.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace clw::platform {

using FolderChoice = std::optional<std::filesystem::path>;

// Opens a folder-picker dialog with `title` and nothing else set: no owner window, no start
// folder, no filters. The dialog does not block the program's window, and each call opens a
// dialog of its own. Callable from any thread: the dialog lives on the window's thread, which
// also calls `on_closed`, once, with the chosen folder or nothing when the user cancelled or
// closed the dialog.
void show_folder_picker(std::string title, std::function<void(FolderChoice)> on_closed);

// The same as an awaitable: suspends (no thread waits) until the dialog closes and resumes on
// the awaiting coroutine's executor.
inline asio::awaitable<FolderChoice> pick_folder(std::string title) {
  auto initiation = [](auto handler, std::string dialog_title) {
    // The dialog's callback must be copyable; the completion handler is not.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    show_folder_picker(std::move(dialog_title), [shared](FolderChoice choice) {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, choice = std::move(choice)]() mutable { std::move(*shared)(std::move(choice)); });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(FolderChoice)>(initiation, asio::use_awaitable,
                                                                                 std::move(title));
}

}  // namespace clw::platform
