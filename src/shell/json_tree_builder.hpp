// Builds an ordered JSON value from parser events, for text that the page sends. nlohmann's own
// builder inserts each object member with a scan of the members before it (quadratic in the size
// of an object); this one appends and looks for repeated names once, when the object ends, so a
// value is built in linear time. Nesting deeper than a bound is refused, which also bounds every
// later walk over the value (copy, dump, compare), since those recurse.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace clw::shell {

class JsonTreeBuilder {
 public:
  using Json = nlohmann::ordered_json;

  explicit JsonTreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  // nlohmann's SAX interface. A false return stops the parser.
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(std::int64_t value) { return place(Json(value)); }
  bool number_unsigned(std::uint64_t value) { return place(Json(value)); }
  bool number_float(double value, const std::string&) { return place(Json(value)); }
  bool string(std::string& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return place(Json(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object();
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // True once one whole value has been read.
  bool complete() const { return started_ && open_.empty(); }
  // True when reading stopped because the value is nested deeper than the bound.
  bool too_deep() const { return too_deep_; }
  Json take() { return std::move(root_); }

 private:
  bool place(Json value) { return put(std::move(value)) != nullptr; }
  bool open(Json container);
  Json* put(Json value);

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;  // the containers being filled, innermost last
  std::string key_;          // the name of the next object member
  bool started_ = false;
  bool too_deep_ = false;
};

}  // namespace clw::shell
