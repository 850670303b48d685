#include "platform/cmdline.hpp"

namespace zorla::platform {

std::u16string quote_windows_arg(std::u16string_view arg) {
  const bool needs_quotes = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  std::u16string out;
  if (needs_quotes) out.push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      out.append(backslashes + 1, u'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  // Backslashes at the end would escape the closing quote, so they are doubled there too.
  if (needs_quotes) {
    out.append(backslashes, u'\\');
    out.push_back(u'"');
  }
  return out;
}

std::u16string windows_command_line(std::u16string_view program,
                                    const std::vector<std::u16string>& args) {
  std::u16string line;
  line.push_back(u'"');
  line.append(program);
  line.push_back(u'"');
  for (const auto& arg : args) {
    line.push_back(u' ');
    line.append(quote_windows_arg(arg));
  }
  return line;
}

}  // namespace zorla::platform
