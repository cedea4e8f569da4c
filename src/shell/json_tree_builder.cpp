#include "shell/json_tree_builder.hpp"

#include <string_view>
#include <unordered_map>

namespace clw::shell {

namespace {

using Json = JsonTreeBuilder::Json;
using Members = Json::object_t::Container;  // an ordered object is a vector of its members

Members& members_of(Json& object) { return *object.get_ptr<Json::object_t*>(); }

// Repeated names: the first one's place, the last one's value. Rare (JSON.stringify never writes
// them), so the object is rebuilt only when there are some.
void merge_repeated_names(Members& members) {
  if (members.size() < 2) return;
  std::unordered_map<std::string_view, std::size_t> first_at;
  first_at.reserve(members.size());
  bool repeated = false;
  for (std::size_t i = 0; i < members.size(); ++i) repeated |= !first_at.emplace(members[i].first, i).second;
  if (!repeated) return;

  std::vector<std::size_t> last_at(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) last_at[first_at.at(members[i].first)] = i;
  Members merged;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (first_at.at(members[i].first) == i) merged.emplace_back(members[i].first, std::move(members[last_at[i]].second));
  members = std::move(merged);
}

}  // namespace

Json* JsonTreeBuilder::put(Json value) {
  started_ = true;
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& parent = *open_.back();
  if (parent.is_array()) {
    auto& elements = *parent.get_ptr<Json::array_t*>();
    elements.push_back(std::move(value));
    return &elements.back();
  }
  auto& members = members_of(parent);
  members.emplace_back(std::move(key_), std::move(value));
  return &members.back().second;
}

bool JsonTreeBuilder::open(Json container) {
  if (open_.size() >= max_depth_) {
    too_deep_ = true;
    return false;
  }
  // A container stays where it is while it is open: its parent grows only after it closes.
  open_.push_back(put(std::move(container)));
  return true;
}

bool JsonTreeBuilder::end_object() {
  merge_repeated_names(members_of(*open_.back()));
  open_.pop_back();
  return true;
}

}  // namespace clw::shell
