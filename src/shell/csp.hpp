// The content security policy sent with every HTML page of the asset origin.
#pragma once

#include <string>
#include <vector>

#include "shell/context.hpp"

namespace zorla::shell {

// The directives in order, "; " between them, one space between sources, with `script_hashes`
// appended to "script-src". Nothing is added to "style-src": a hash there would switch off
// 'unsafe-inline' and with it the page's inline style attributes.
std::string policy_text(const std::vector<PolicyDirective>& policy,
                        const std::vector<std::string>& script_hashes);

}  // namespace zorla::shell
