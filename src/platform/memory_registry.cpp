/*
 * Implements the test registry as a tree of shared Nodes whose children and values keep their
 * insertion order. key() builds a path, creating what is missing. open() only walks existing nodes
 * and wraps the one it reaches in a MemoryKey, which serves enumeration, subkey opening and value
 * lookup. Because a MemoryKey holds a shared_ptr to its node, it keeps that node alive. Names are
 * compared exactly, letter case included.
 */
#include "platform/memory_registry.hpp"

namespace zorla::platform {

namespace {

std::vector<std::u16string_view> split_path(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const auto pos = path.find(u'\\');
    const auto part = path.substr(0, pos);
    if (!part.empty()) parts.push_back(part);
    if (pos == std::u16string_view::npos) break;
    path.remove_prefix(pos + 1);
  }
  return parts;
}

std::shared_ptr<MemoryRegistry::Node> find_child(const MemoryRegistry::Node& node,
                                                 std::u16string_view name) {
  for (const auto& [child_name, child] : node.children) {
    if (child_name == name) return child;
  }
  return nullptr;
}

class MemoryKey final : public RegistryKey {
 public:
  explicit MemoryKey(std::shared_ptr<const MemoryRegistry::Node> node) : node_(std::move(node)) {}

  RegEnumResult enum_subkey(uint32_t index, uint32_t capacity) const override {
    if (index >= node_->children.size()) return {REG_ERROR_NO_MORE_ITEMS, {}};
    const auto& name = node_->children[index].first;
    // As with RegEnumKeyEx, the capacity must leave room for the terminating NUL: a capacity of 4
    // accepts names of at most 3 units.
    if (name.size() >= capacity) return {REG_ERROR_MORE_DATA, {}};
    return {REG_OK, name};
  }

  std::unique_ptr<RegistryKey> open_subkey(std::u16string_view name) const override {
    auto child = find_child(*node_, name);
    // An unreadable child reads as absent, just like a missing one.
    if (!child || !child->readable) return nullptr;
    return std::make_unique<MemoryKey>(std::move(child));
  }

  std::optional<RegValue> query_value(std::u16string_view name) const override {
    for (const auto& [value_name, value] : node_->values) {
      if (value_name == name) return value;
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<const MemoryRegistry::Node> node_;
};

}  // namespace

MemoryRegistry::Node& MemoryRegistry::Node::child(std::u16string_view name) {
  // An existing child is returned as is, so a name never appears twice, and new children go at the
  // end of the enumeration order.
  if (auto existing = find_child(*this, name)) return *existing;
  children.emplace_back(std::u16string(name), std::make_shared<Node>());
  return *children.back().second;
}

void MemoryRegistry::Node::set(std::u16string_view name, RegType type, std::vector<uint8_t> data) {
  for (auto& [value_name, value] : values) {
    if (value_name == name) {
      // A value that is set again is replaced where it stands and keeps its place in the order.
      value = {type, std::move(data)};
      return;
    }
  }
  values.emplace_back(std::u16string(name), RegValue{type, std::move(data)});
}

void MemoryRegistry::Node::set_string(std::u16string_view name, std::u16string_view text,
                                      RegType type) {
  std::vector<uint8_t> data;
  data.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    // The low byte comes first: u'A' (0x0041) is stored as 0x41, 0x00.
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  set(name, type, std::move(data));
}

MemoryRegistry::Node& MemoryRegistry::key(RegRoot root, std::u16string_view path) {
  // Any root other than current_user selects the local machine tree.
  Node* node = root == RegRoot::current_user ? current_user_.get() : local_machine_.get();
  for (auto part : split_path(path)) node = &node->child(part);
  return *node;
}

std::unique_ptr<RegistryKey> MemoryRegistry::open(RegRoot root, std::u16string_view path) const {
  // Here find_child walks the tree, never child(), so opening a path does not create any node.
  std::shared_ptr<Node> node = root == RegRoot::current_user ? current_user_ : local_machine_;
  for (auto part : split_path(path)) {
    node = find_child(*node, part);
    if (!node) return nullptr;
  }
  if (!node->readable) return nullptr;
  return std::make_unique<MemoryKey>(std::move(node));
}

}  // namespace zorla::platform
