// The page's event listeners and the delivery of events to them. Used on the UI thread only:
// listen and unlisten arrive as built-in commands there, and emits are marshalled there.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clw::shell {

// Who an event is meant for, as the page's event module names it.
struct EventTarget {
  std::string kind = "Any";  // Any, AnyLabel, App, Window, Webview, WebviewWindow
  std::string label;         // for the kinds that carry one

  // Read from the page's JSON form ({"kind": "Any"} or {"kind": "Window", "label": "main"}).
  static std::optional<EventTarget> from_json(const nlohmann::ordered_json& json);
  // Whether the page in window `window_label` is among the targets.
  bool reaches_page(std::string_view window_label) const;
};

class EventHub {
 public:
  // Calls a callback registered by the page with the event object {event, id, payload}.
  using PageSink = std::function<void(std::uint64_t callback_id, const nlohmann::ordered_json& event)>;

  void set_page_sink(PageSink sink) { sink_ = std::move(sink); }

  // Registers the page's callback for an event name; returns the new listener's event id.
  std::uint64_t listen(std::string event, EventTarget target, std::uint64_t callback_id);
  // Removes one listener; unknown ids are ignored.
  void unlisten(std::string_view event, std::uint64_t event_id);
  // Delivers an event to every listener of its name, in the order they subscribed.
  void deliver(std::string_view event, const nlohmann::ordered_json& payload) const;
  // Forgets every listener (a new document has none of the old callbacks).
  void clear() { listeners_.clear(); }

  // Event names may hold letters, digits, '-', '/', ':' and '_', and must not be empty.
  static bool valid_event_name(std::string_view name);

 private:
  struct Listener {
    std::string event;
    EventTarget target;
    std::uint64_t event_id;
    std::uint64_t callback_id;
  };
  std::vector<Listener> listeners_;
  std::uint64_t next_event_id_ = 0;
  PageSink sink_;
};

}  // namespace clw::shell
