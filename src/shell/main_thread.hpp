// Awaiting work that must happen on the UI thread (GTK dialogs and the like) from a task on the
// asynchronous runtime. `start` runs on the UI thread and receives a `done` callable; calling
// `done(value)` (at once or later, on any thread) resumes the awaiting task on its own executor.
//
//   auto folder = co_await shell::on_main_thread<std::optional<std::string>>(app,
//       [](auto done) { show_picker(std::move(done)); });
#pragma once

#include "shell/app_handle.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace clw::shell {

template <class T>
using MainThreadDone = std::move_only_function<void(T)>;

template <class T, class Start>
asio::awaitable<T> on_main_thread(AppHandle app, Start start) {
  // The value travels inside the completion, and the initiation captures references only: g++ 12
  // destroys a temporary in a co_await operand twice, so a shared result captured here would be
  // released once too often and could be freed before the task reads it.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [&app, &start](auto handler) {
        app.run_on_main_thread([start = std::move(start), handler = std::move(handler)]() mutable {
          start(MainThreadDone<T>([handler = std::move(handler)](T value) mutable {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
              std::move(handler)(std::move(value));
            });
          }));
        });
      },
      asio::use_awaitable);
}

}  // namespace clw::shell
