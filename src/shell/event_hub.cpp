/*
 * Keeps the page's listeners in one list in the order they subscribed and hands matching events to
 * the sink. Targets are parsed strictly from JSON, so an unknown kind or a missing label gives no
 * target at all.
 */
#include "shell/event_hub.hpp"

#include <algorithm>
#include <array>

namespace clw::shell {

namespace {
constexpr std::array kLabelledKinds = {"AnyLabel", "Window", "Webview", "WebviewWindow"};

bool is_labelled_kind(std::string_view kind) {
  return std::find(kLabelledKinds.begin(), kLabelledKinds.end(), kind) != kLabelledKinds.end();
}
}  // namespace

std::optional<EventTarget> EventTarget::from_json(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return std::nullopt;
  EventTarget target{kind->get<std::string>(), {}};
  // These two kinds carry no label; one that was sent along is ignored and stays empty.
  if (target.kind == "Any" || target.kind == "App") return target;
  if (!is_labelled_kind(target.kind)) return std::nullopt;
  auto label = json.find("label");
  if (label == json.end() || !label->is_string()) return std::nullopt;
  target.label = label->get<std::string>();
  return target;
}

bool EventTarget::reaches_page(std::string_view window_label) const {
  if (kind == "Any") return true;
  if (kind == "App") return false;  // the backend's own listeners; this program has none
  // The labelled kinds differ in name only here: "Window" and "Webview" with the label "main" both
  // reach the page of window "main".
  return label == window_label;
}

std::uint64_t EventHub::listen(std::string event, EventTarget target, std::uint64_t callback_id) {
  // The first id is 1. The counter goes on after clear(), so an id from an old document does not
  // match a listener of the new one.
  const auto id = ++next_event_id_;
  listeners_.push_back(Listener{std::move(event), std::move(target), id, callback_id});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
  // Both must match: the right id under another event's name removes nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && l.event_id == event_id; });
}

void EventHub::deliver(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (!sink_) return;
  // Copy first: a listener's callback cannot change the list, but the sink may re-enter later.
  const auto listeners = listeners_;
  for (const auto& listener : listeners) {
    if (listener.event != event) continue;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["event"] = listener.event;
    object["id"] = listener.event_id;
    object["payload"] = payload;
    sink_(listener.callback_id, object);
  }
}

bool EventHub::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Plain ASCII ranges keep the result independent of the locale; a byte of a multi-byte UTF-8
  // character is refused.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace clw::shell
