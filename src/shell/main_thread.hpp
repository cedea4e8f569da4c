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
  auto result = std::make_shared<std::optional<T>>();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&app, &start, result](auto handler) mutable {
        app.run_on_main_thread([start = std::move(start), result,
                                handler = std::move(handler)]() mutable {
          start(MainThreadDone<T>([result, handler = std::move(handler)](T value) mutable {
            *result = std::move(value);
            asio::post(std::move(handler));
          }));
        });
      },
      asio::use_awaitable);
  co_return std::move(**result);
}

}  // namespace clw::shell
