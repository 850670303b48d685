// An in-memory registry for tests: keys and values built by hand, enumerated in insertion
// order, with any name or data the real registry could hold (unpaired surrogates included).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace zorla::platform {

class MemoryRegistry final : public Registry {
 public:
  struct Node {
    std::vector<std::pair<std::u16string, std::shared_ptr<Node>>> children;
    std::vector<std::pair<std::u16string, RegValue>> values;
    bool readable = true;

    Node& child(std::u16string_view name);
    void set(std::u16string_view name, RegType type, std::vector<uint8_t> data);
    // A string value stored as Windows stores it: UTF-16LE with a terminating NUL.
    void set_string(std::u16string_view name, std::u16string_view text,
                    RegType type = RegType::sz);
  };

  // The key at `path` under `root`, created with its parents when missing.
  Node& key(RegRoot root, std::u16string_view path);

  std::unique_ptr<RegistryKey> open(RegRoot root, std::u16string_view path) const override;

 private:
  std::shared_ptr<Node> current_user_ = std::make_shared<Node>();
  std::shared_ptr<Node> local_machine_ = std::make_shared<Node>();
};

}  // namespace zorla::platform
