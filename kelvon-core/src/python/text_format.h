// A small stand-in for std::format (absent from this standard library):
// each "{}" in the pattern takes the next argument in turn. Arguments are
// texts or integers; "{{" and "}}" are not special.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace kelvon::python {
namespace detail {

inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append_arg(std::string& out, T v) {
  out.append(std::to_string(v));
}

inline void format_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <typename First, typename... Rest>
void format_rest(std::string& out, std::string_view pattern, const First& first,
                 const Rest&... rest) {
  const size_t at = pattern.find("{}");
  if (at == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, at));
  append_arg(out, first);
  format_rest(out, pattern.substr(at + 2), rest...);
}

}  // namespace detail

template <typename... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  detail::format_rest(out, pattern, args...);
  return out;
}

}  // namespace kelvon::python
