/*
 * Reads pyproject.toml from a repository root, decodes its `tool.kelvon` table with toml++, and
 * turns the three allowed keys into a validated RepositoryConfiguration.
 * load_repository_configuration drives the whole path. It reads the file and checks it is UTF-8,
 * then calls decode_configuration to parse the text and catch toml++ syntax errors, and
 * decode_document to check types and keys in file order. It then runs normalize_configured_roots
 * for each root list and normalize_exclude_patterns, and finally compiles the exclude patterns as
 * a trial. Every stage stops at its first error, so a caller sees exactly one problem, and nothing
 * is kept between calls.
 */
#include "python/config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>

#include "python/exclusion.h"
#include "python/source_file.h"
#include "python/text_format.h"

namespace kelvon::python {
namespace {

// Key names as written in the file; they are also spelled out in the unknown-field message and
// passed as the `key` of root errors.
constexpr std::string_view kSourceRootsKey = "source-roots";
constexpr std::string_view kTestRootsKey = "test-roots";
constexpr std::string_view kExcludeKey = "exclude";

std::string at_position(const toml::source_position& at) {
  return format_text(" at line {}, column {}", static_cast<uint64_t>(at.line),
                     static_cast<uint64_t>(at.column));
}

// What a wrongly typed value was, in the decode error.
std::string describe_node(const toml::node& node) {
  // Strings and integers show their value (string "src", integer `1`) so the message points at
  // what was written; the other kinds give only their kind name.
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quoted_escaped(**node.as_string());
    case toml::node_type::integer:
      return format_text("integer `{}`", static_cast<int64_t>(**node.as_integer()));
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return **node.as_boolean() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    case toml::node_type::none:
      break;
  }
  // Reached only for node_type::none, which breaks out of the switch.
  return "nothing";
}

std::string invalid_type(const toml::node& node, std::string_view expected, std::string_view key) {
  return format_text("invalid type: {}, expected {} for key `{}`", describe_node(node), expected,
                     key) +
         at_position(node.source().begin);
}

// Raw decoded strings before normalisation. The root lists stay optional so an absent key is told
// apart from an empty list, which is an error later; exclude just defaults to empty, since absent
// and empty mean the same.
struct KelvonTable {
  std::optional<std::vector<std::string>> source_roots;
  std::optional<std::vector<std::string>> test_roots;
  std::vector<std::string> exclude;
};

std::expected<std::vector<std::string>, std::string> decode_string_array(const toml::node& node,
                                                                         std::string_view key) {
  // Messages name the dotted key, e.g. `tool.kelvon.exclude`, however the table was written
  // (header, inline table or dotted keys).
  const std::string full_key = "tool.kelvon." + std::string(key);
  const toml::array* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence", full_key));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    const toml::value<std::string>* text = element.as_string();
    // The first non-string element fails the whole list, located at that element: in `exclude =
    // ["a", 1]` the error points at column 17, the `1`.
    if (text == nullptr) return std::unexpected(invalid_type(element, "a string", full_key));
    out.push_back(**text);
  }
  return out;
}

// The `tool.kelvon` table of the document, when there is one. Keys are
// visited in document order so that the first problem in the file is the
// one reported.
std::expected<std::optional<KelvonTable>, std::string> decode_document(const toml::table& root) {
  // A missing `tool` or `kelvon` is not an error and yields nullopt, which the caller turns into
  // defaults; present but not a table (`tool = 1`, or `[[tool.kelvon]]` making an array) is
  // reported.
  const toml::node* tool = root.get("tool");
  if (tool == nullptr) return std::nullopt;
  if (!tool->is_table()) return std::unexpected(invalid_type(*tool, "a table", "tool"));
  const toml::node* kelvon = tool->as_table()->get("kelvon");
  if (kelvon == nullptr) return std::nullopt;
  if (!kelvon->is_table()) return std::unexpected(invalid_type(*kelvon, "a table", "tool.kelvon"));

  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : *kelvon->as_table()) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.first->source().begin;
    const toml::source_position& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });

  KelvonTable table;
  for (const auto& [key, value] : entries) {
    const std::string_view name = key->str();
    // Points at the member the current key fills; it stays null for `exclude`, whose member is not
    // optional.
    std::optional<std::vector<std::string>>* roots = nullptr;
    if (name == kSourceRootsKey) {
      roots = &table.source_roots;
    } else if (name == kTestRootsKey) {
      roots = &table.test_roots;
    } else if (name != kExcludeKey) {
      return std::unexpected(format_text("unknown field `{}`, expected one of `{}`, `{}`, `{}`",
                                         name, kSourceRootsKey, kTestRootsKey, kExcludeKey) +
                             at_position(key->source().begin));
    }
    auto list = decode_string_array(*value, name);
    if (!list) return std::unexpected(std::move(list.error()));
    if (roots != nullptr) {
      *roots = std::move(*list);
    } else {
      table.exclude = std::move(*list);
    }
  }
  return table;
}

// Decodes the text; toml++ reports syntax errors (repeated keys included)
// by throwing, which must not leave this file.
std::expected<std::optional<KelvonTable>, std::string> decode_configuration(
    const std::string& text, const std::filesystem::path& path) {
  // toml::parse gets the file path as its source name; a parse_error's description and start
  // position become the Unparsable text.
  try {
    const toml::table root = toml::parse(text, path.native());
    return decode_document(root);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()) + at_position(error.source().begin));
  }
}

// True for an ASCII letter followed by ':', such as `C:/abs` or `c:abs`; `1:build` does not match
// and stays a valid relative entry.
bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
         text[1] == ':';
}

}  // namespace

// Entries are checked in order and the first failure wins. Each is split on '/', empty and '.'
// pieces are dropped, and the rest are joined into a path: `./lib/` splits into ".", "lib", "" and
// becomes `lib`, while `.` becomes the empty path.
std::expected<std::vector<std::filesystem::path>, ConfigError> normalize_configured_roots(
    const std::vector<std::string>& entries, std::string_view key) {
  const std::string k(key);
  // An explicitly empty list is refused; only an absent key means the roots are not configured.
  if (entries.empty()) return std::unexpected(ConfigError{ConfigError::EmptyRootList{k}});
  std::vector<std::filesystem::path> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (entry.empty()) return std::unexpected(ConfigError{ConfigError::EmptyRootPath{k, entry}});
    // A drive prefix is rejected on every platform so that the file means
    // the same wherever it is read.
    if (entry[0] == '/' || starts_with_drive(entry)) {
      return std::unexpected(ConfigError{ConfigError::RootNotRelative{k, entry}});
    }
    std::filesystem::path normalised;
    std::string_view rest(entry);
    // When no '/' remains, substr(0, npos) takes all of rest and rest becomes empty, so the loop
    // ends after the last piece.
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (piece.empty() || piece == ".") continue;
      // `..` is refused wherever it appears, even where it would cancel out, as in `a/../b`.
      if (piece == "..") {
        return std::unexpected(ConfigError{ConfigError::RootParentComponent{k, entry}});
      }
      normalised /= std::filesystem::path(std::string(piece));
    }
    // Duplicates are found after normalisation, so `src` and `./src/` collide, as do `.` and `./`;
    // the error shows the later entry as written.
    if (std::find(out.begin(), out.end(), normalised) != out.end()) {
      return std::unexpected(ConfigError{ConfigError::DuplicateRoot{k, entry}});
    }
    out.push_back(std::move(normalised));
  }
  return out;
}

// Same splitting as the root lists, but pieces are joined into a '/' string rather than a path,
// and any backslash is refused as a separator. `a/./b//c` becomes `a/b/c`; glob characters pass
// through untouched.
std::expected<std::vector<std::string>, ConfigError> normalize_exclude_patterns(
    const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  out.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    if (pattern.empty()) return std::unexpected(ConfigError{ConfigError::EmptyExcludePattern{}});
    if (pattern.find('\\') != std::string::npos) {
      return std::unexpected(ConfigError{ConfigError::ExcludePatternBackslash{pattern}});
    }
    if (pattern[0] == '/' || starts_with_drive(pattern)) {
      return std::unexpected(ConfigError{ConfigError::ExcludePatternNotRelative{pattern}});
    }
    std::string normalised;
    std::string_view rest(pattern);
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (piece.empty() || piece == ".") continue;
      if (piece == "..") {
        return std::unexpected(ConfigError{ConfigError::ExcludePatternParentComponent{pattern}});
      }
      if (!normalised.empty()) normalised += '/';
      normalised += piece;
    }
    // A pattern made only of empty and '.' pieces, such as `./`, normalises to nothing and is
    // reported as empty, just like "".
    if (normalised.empty()) return std::unexpected(ConfigError{ConfigError::EmptyExcludePattern{}});
    if (std::find(out.begin(), out.end(), normalised) != out.end()) {
      return std::unexpected(ConfigError{ConfigError::DuplicateExcludePattern{pattern}});
    }
    out.push_back(std::move(normalised));
  }
  return out;
}

std::expected<RepositoryConfiguration, ConfigError> load_repository_configuration(
    const std::filesystem::path& root) {
  const std::filesystem::path path = root / "pyproject.toml";
  auto file = read_source_file(path);
  if (!file) {
    // ENOENT, which also covers a link that leads nowhere, means no configuration and gives the
    // defaults; every other read failure, such as a directory in the file's place, is Unreadable.
    if (file.error().error == ENOENT) return RepositoryConfiguration{};
    return std::unexpected(
        ConfigError{ConfigError::ConfigurationUnreadable{path, file.error().io_error()}});
  }
  // Non-UTF-8 bytes are reported as Unreadable with INVALID_UTF8_TEXT before toml++ sees them, so
  // they never become a parse error.
  if (!is_valid_utf8(file->text)) {
    return std::unexpected(ConfigError{
        ConfigError::ConfigurationUnreadable{path, IoError{std::string(INVALID_UTF8_TEXT)}}});
  }

  auto table = decode_configuration(file->text, path);
  if (!table) {
    return std::unexpected(
        ConfigError{ConfigError::ConfigurationUnparsable{path, std::move(table.error())}});
  }
  RepositoryConfiguration configuration;
  // The file exists but has no `tool.kelvon` table: defaults.
  if (!table->has_value()) return configuration;
  KelvonTable& kelvon = **table;

  // Source roots are checked before test roots, and both before any exclude pattern; this order
  // decides which error is reported when several exist.
  if (kelvon.source_roots) {
    auto roots = normalize_configured_roots(*kelvon.source_roots, kSourceRootsKey);
    if (!roots) return std::unexpected(std::move(roots.error()));
    configuration.source_roots = std::move(*roots);
  }
  if (kelvon.test_roots) {
    auto roots = normalize_configured_roots(*kelvon.test_roots, kTestRootsKey);
    if (!roots) return std::unexpected(std::move(roots.error()));
    configuration.test_roots = std::move(*roots);
  }
  // Runs even when `exclude` was absent; an empty list normalises to an empty list.
  auto exclude = normalize_exclude_patterns(kelvon.exclude);
  if (!exclude) return std::unexpected(std::move(exclude.error()));
  configuration.exclude = std::move(*exclude);

  // The patterns are compiled only to surface glob errors, in normalised form, so `./[abc` fails
  // as `[abc`; the matcher is then dropped.
  auto matcher = build_exclusion_matcher(configuration.exclude);
  if (!matcher) {
    return std::unexpected(
        ConfigError{ConfigError::InvalidExcludePattern{std::move(matcher.error())}});
  }
  return configuration;
}

}  // namespace kelvon::python
