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

std::string portable_path_text(const std::filesystem::path& path) {
  std::string out;
  for (const std::string& c : path_text_components(path)) {
    if (!out.empty() && out != "/") out += '/';
    out += c;
  }
  return out;
}

std::filesystem::path path_from_slash_text(std::string_view text) {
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
