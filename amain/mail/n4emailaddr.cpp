#include "mail/n4emailaddr.h"

#include <string>
#include <string_view>

namespace {

bool Delimiter(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case ',': case ';': case '"': case '\'':
    case '<': case '>': case '(': case ')': case '[': case ']': case ':':
      return true;
    default:
      return false;
  }
}

bool Plausible(std::string_view word) {
  const size_t at = word.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < word.size();
}

}  // namespace

std::string ExtractEMailAddress(std::string_view text) {
  for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    const size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inside = text.substr(open + 1, close - open - 1);
    while (!inside.empty() && inside.front() == ' ') inside.remove_prefix(1);
    while (!inside.empty() && inside.back() == ' ') inside.remove_suffix(1);
    if (Plausible(inside)) return std::string(inside);
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Delimiter(text[i])) i++;
    size_t end = i;
    while (end < text.size() && !Delimiter(text[end])) end++;
    const std::string_view word = text.substr(i, end - i);
    if (Plausible(word)) return std::string(word);
    i = end;
  }
  return {};
}
