/*
 * Joins the configured policy directives into one header value.
 */
#include "shell/csp.hpp"

namespace zorla::shell {

std::string policy_text(const std::vector<PolicyDirective>& policy,
                        const std::vector<std::string>& script_hashes) {
  std::string out;
  auto add_directive = [&out](const std::string& name, const std::vector<std::string>& sources,
                              const std::vector<std::string>& extra) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto* list : {&sources, &extra}) {
      for (const auto& source : *list) {
        out += ' ';
        out += source;
      }
    }
  };
  for (const auto& directive : policy) {
    // Only script-src gets the hashes, after its own sources: default-src 'self', script-src
    // 'self' and hash 'sha256-x' give default-src 'self'; script-src 'self' 'sha256-x'.
    add_directive(directive.name, directive.sources,
                  directive.name == "script-src" ? script_hashes : std::vector<std::string>{});
  }
  return out;
}

}  // namespace zorla::shell
