/*
 * Sorts calls by their name's prefix and runs the built-in ones. A built-in call first passes the
 * allow-list; then its arguments are read out of the JSON body into typed values, where the first
 * bad one ends the call with a refusal text. Each built-in hands back a value or an error, which
 * run_builtin passes to the responder in one place. Changes of the listeners are the exception: on
 * a worker they take the responder along to the UI thread and answer from there.
 */
#include "shell/command_router.hpp"

namespace clw::shell {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kPluginPrefix = "plugin:";

// Null when the body is raw bytes, is not an object or lacks the key. A key that is present with
// the value null gives a pointer to a JSON null instead, so callers still check the type. The
// pointer leads into the invocation's own body and holds only as long as that body is neither
// moved nor changed.
const Json* argument(const Invocation& invocation, const char* key) {
  const auto* body = std::get_if<Json>(&invocation.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

std::string invalid_argument(const Invocation& invocation, std::string_view key, std::string_view problem) {
  return invalid_args_text(invocation.command, key, problem);
}

// The event name argument: a string of the characters event names may hold, not too long.
std::expected<std::string, std::string> event_name(const Invocation& invocation) {
  const auto* event = argument(invocation, "event");
  if (!event || !event->is_string()) return std::unexpected(invalid_argument(invocation, "event", "expected a string"));
  // Measured through a reference, before the name is copied out, so that an over-long name costs
  // no copy.
  if (event->get_ref<const std::string&>().size() > EventHub::kMaxEventNameLength)
    return std::unexpected(invalid_argument(invocation, "event", EventHub::kEventNameTooLong));
  auto name = event->get<std::string>();
  if (!EventHub::valid_event_name(name))
    return std::unexpected(invalid_argument(
        invocation, "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return name;
}

std::expected<std::uint64_t, std::string> unsigned_argument(const Invocation& invocation, const char* key) {
  const auto* value = argument(invocation, key);
  // The JSON library keeps signed and unsigned integers apart, so a signed value passes if it is
  // not below zero. -1 is refused, and so is 3.0, which counts as a floating-point number.
  if (!value || !value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
    return std::unexpected(invalid_argument(invocation, key, "expected a non-negative integer"));
  return value->get<std::uint64_t>();
}

std::expected<EventTarget, std::string> target_argument(const Invocation& invocation) {
  const auto* value = argument(invocation, "target");
  // A missing target and a malformed one end in the same refusal.
  auto target = value ? EventTarget::from_json(*value) : std::nullopt;
  if (!target) return std::unexpected(invalid_argument(invocation, "target", "expected an event target"));
  return *target;
}

// Taken out of the call, not copied: the page's payload may be large.
Json take_payload_argument(Invocation& invocation) {
  auto* body = std::get_if<Json>(&invocation.body);
  // An event without a payload is still sent, with null in its place, and so is one whose call
  // carried raw bytes.
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find("payload");
  return it == body->end() ? Json(nullptr) : std::move(it.value());
}

// The page's listeners live on the UI thread. A call routed elsewhere (a large message) has taken
// its arguments where it runs; only the change of the listeners, and its answer, go there.
using ListenerChange = std::move_only_function<Json(EventHub&)>;

std::expected<Json, std::string> change_listeners(Invocation& invocation, ListenerChange change) {
  if (invocation.app.on_main_thread()) return change(invocation.app.events());
  // The task may run after the invocation is gone, so it owns all it needs: a copy of the app
  // handle, the change and the responder.
  invocation.app.run_on_main_thread(
      [app = invocation.app, change = std::move(change), responder = std::move(invocation.responder)]() mutable {
        responder.resolve(change(app.events()));
      });
  return nullptr;  // goes nowhere: the responder has moved to the UI thread
}

std::expected<Json, std::string> listen(Invocation& invocation) {
  auto event = event_name(invocation);
  if (!event) return std::unexpected(event.error());
  auto target = target_argument(invocation);
  if (!target) return std::unexpected(target.error());
  auto handler = unsigned_argument(invocation, "handler");
  if (!handler) return std::unexpected(handler.error());
  // The change is made only after all three arguments have been read, so a refused call leaves the
  // listeners as they were. The page's answer is the new listener's event id, the number that
  // unlisten expects as "eventId".
  return change_listeners(invocation, [event = std::move(*event), target = std::move(*target), handler = *handler](
                                          EventHub& events) mutable -> Json { return events.listen(event, target, handler); });
}

std::expected<Json, std::string> unlisten(Invocation& invocation) {
  auto event = event_name(invocation);
  if (!event) return std::unexpected(event.error());
  auto id = unsigned_argument(invocation, "eventId");
  if (!id) return std::unexpected(id.error());
  // The answer is null whether or not a listener had that name and id.
  return change_listeners(invocation, [event = std::move(*event), id = *id](EventHub& events) -> Json {
    events.unlisten(event, id);
    return nullptr;
  });
}

std::expected<Json, std::string> emit(Invocation& invocation, bool targeted) {
  auto event = event_name(invocation);
  if (!event) return std::unexpected(event.error());
  // Stays at the default kind "Any" for a plain emit, even if the page sent a target along.
  EventTarget target;
  if (targeted) {
    auto given = target_argument(invocation);
    if (!given) return std::unexpected(given.error());
    target = *given;
  }
  // The payload is moved out last, once nothing else is needed from the body.
  invocation.app.emit_to(target, *event, take_payload_argument(invocation));
  return nullptr;
}

}  // namespace

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// A name with the prefix never reaches the application's handler, even when no built-in has that
// name. A handler that returns false must leave the responder in place, since the not-found answer
// goes through it.
void CommandRouter::route(Invocation invocation) const {
  if (invocation.command.starts_with(kPluginPrefix)) return run_builtin(invocation);
  if (!handler_(invocation)) invocation.responder.reject(not_found_text(invocation.command));
}

void CommandRouter::run_builtin(Invocation& invocation) const {
  // A reference into the invocation, valid to the end because the built-ins move out only the
  // body's payload and the responder.
  const auto& name = invocation.command;
  // Without an authority every built-in is refused. The check comes before the names are compared,
  // so a name that is not allowed gets that answer whether or not it exists here.
  if (!context_.authority || !context_.authority->allows(name, invocation.window_label, ExecutionContext::local))
    return invocation.responder.reject(not_allowed_text(name));

  std::expected<Json, std::string> result;
  if (name == "plugin:event|listen") result = listen(invocation);
  else if (name == "plugin:event|unlisten") result = unlisten(invocation);
  else if (name == "plugin:event|emit") result = emit(invocation, false);
  else if (name == "plugin:event|emit_to") result = emit(invocation, true);
  else if (name == "plugin:app|version") result = to_string(context_.package_info.version);
  else if (name == "plugin:app|name") result = context_.package_info.name;
  else if (name == "plugin:app|identifier") result = context_.config.identifier;
  else if (name == "plugin:window|title") result = context_.config.windows.at(0).title;
  else result = std::unexpected(name + " is not supported by this shell");
  invocation.responder.respond(std::move(result));
}

}  // namespace clw::shell
