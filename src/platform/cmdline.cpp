/*
 * Joins and splits Windows command lines. windows_command_line quotes each argument through
 * quote_windows_arg, and split_windows_args reads such a text back into the same arguments.
 */
#include "platform/cmdline.hpp"

namespace zorla::platform {

std::u16string quote_windows_arg(std::u16string_view arg) {
  // An empty argument gets quotes so that it still counts as an argument.
  const bool needs_quotes = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  std::u16string out;
  if (needs_quotes) out.push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      // With n backslashes before a quote, n + 1 more are added, giving 2n + 1. For example, a\"b
      // becomes a\\\"b, which splits back to a\"b.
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

std::vector<std::string> split_windows_args(std::string_view text) {
  std::vector<std::string> args;
  size_t at = 0;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // Only white space left, or empty text, ends the split; no empty trailing argument is
    // produced.
    if (at == text.size()) return args;
    std::string arg;
    bool quoted = false;
    while (at < text.size() && (quoted || (text[at] != ' ' && text[at] != '\t'))) {
      size_t backslashes = 0;
      while (at < text.size() && text[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < text.size() && text[at] == '"') {
        // Example: \\" outside quotes gives one backslash, and the even count makes the quote open
        // quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
          arg.push_back('"');
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        arg.append(backslashes, '\\');
        // The backslash run may reach the end, or be followed by white space outside quotes; then
        // nothing more is taken and the outer loop ends the argument.
        if (at < text.size() && (quoted || (text[at] != ' ' && text[at] != '\t'))) {
          arg.push_back(text[at]);
          ++at;
        }
      }
    }
    args.push_back(std::move(arg));
  }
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
