#include "analysis/path_text.h"

#include "python/text_display.h"

namespace kelvon::analysis {

std::vector<std::string> path_text_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  const std::string& s = path.native();
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  bool first = true;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view piece(s.data() + i, j - i);
    // A "." is kept only as the first component, as the platform's parse
    // keeps a leading current-directory component.
    if (!(piece == "." && !(first && out.empty()))) {
      out.push_back(python::utf8_lossy(piece));
    }
    first = false;
    i = j;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}

namespace {

// True when the components would join back to the same bytes: no empty
// or later "." component, and valid UTF-8. Reports and queries convert
// thousands of paths, and nearly all are already in this form.
bool already_portable(std::string_view s) {
  if (s.empty() || s.back() == '/' || s.ends_with("/.")) return false;
  if (s.find("//") != std::string_view::npos || s.find("/./") != std::string_view::npos) {
    return false;
  }
  return python::is_valid_utf8(s);
}

// True when `text` has no empty component.
bool plain_slash_text(std::string_view text) {
  return !text.empty() && text.front() != '/' && text.back() != '/' &&
         text.find("//") == std::string_view::npos;
}

}  // namespace

std::string portable_path_text(const std::filesystem::path& path) {
  if (already_portable(path.native())) return path.native();
  std::string out;
  for (const std::string& c : path_text_components(path)) {
    if (!out.empty() && out != "/") out += '/';
    out += c;
  }
  return out;
}

std::filesystem::path path_from_slash_text(std::string_view text) {
  if (plain_slash_text(text)) return std::filesystem::path(text);
  std::filesystem::path out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out /= std::filesystem::path(std::string(text.substr(i, j - i)));
    i = j + 1;
  }
  return out;
}

int compare_portable_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  const int c = portable_path_text(a).compare(portable_path_text(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace kelvon::analysis
