// Prints the static imports of Python files as JSON lines, one per file, in
// the form the conformance check compares with CPython's own view:
//
//   {"path":P,"ok":B,"error":E,"non_utf8":B,"imports":[[kind,module,name,level,line,column],...]}
//
// Usage: extract_imports_tool PATH... (files, or directories walked for .py
// files). Files under a directory are named relative to it, with '/'.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python/source_file.h"
#include "python/syntax/import_extraction.h"
#include "python/syntax/line_index.h"
#include "python/text_format.h"

namespace fs = std::filesystem;
using kelvon::python::format_text;

namespace {

// report_path is what the JSON names (relative to the walked directory with '/', or the argument
// as typed); real_path is what gets opened.
struct Candidate {
  std::string report_path;
  fs::path real_path;
};

// A match on the bare directory name prunes that subtree at any depth.
bool is_skipped_directory(const std::string& name) {
  static constexpr std::string_view kSkipped[] = {".git",          "venv",        ".venv",
                                                  ".tox",          "__pycache__", ".mypy_cache",
                                                  ".pytest_cache", ".ruff_cache"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

// Unreadable directories are passed over, as a walk that reports nothing
// for them would.
void collect_directory(const fs::path& root, std::vector<Candidate>& out) {
  // Errors land in ec instead of throwing; a failure to open root or to advance ends the walk,
  // keeping whatever was collected so far.
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // Symlinks to files and to directories are both skipped, so a linked tree is neither walked
    // nor reported.
    if (entry.is_symlink(entry_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(entry_ec)) {
      // Stops the iterator from entering this directory on its next increment; directories
      // themselves are never candidates.
      if (is_skipped_directory(name)) it.disable_recursion_pending();
      continue;
    }
    if (!name.ends_with(".py") || !entry.is_regular_file(entry_ec)) continue;
    // generic_string gives "pkg/mod.py" with '/' on every platform.
    out.push_back({entry.path().lexically_relative(root).generic_string(), entry.path()});
  }
  // Sorting by report_path makes the output order independent of the order the filesystem lists
  // entries in.
  std::sort(out.begin(), out.end(),
            [](const Candidate& a, const Candidate& b) { return a.report_path < b.report_path; });
}

// The offset of the first byte that strict UTF-8 decoding rejects (no
// overlong forms, surrogates or code points past U+10FFFF), if any.
std::optional<size_t> first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Leads C0 and C1 could only encode overlong forms and are rejected. low and high bound only
    // the second byte: E0 needs A0..BF, ED stops at 9F to exclude surrogates, F0 needs 90 or more,
    // and F4 stops at 8F to stay within U+10FFFF. For example, ED A0 80 fails because A0 is above
    // 9F.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    // The returned offset is always the lead byte's, even when a later byte or a truncated end is
    // at fault.
    if (i + 1 >= n || s[i + 1] < low || s[i + 1] > high) return i;
    for (size_t k = 2; k < length; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return std::nullopt;
}

// Quotes, backslash and control bytes are escaped; bytes from 0x80 up are copied as they are, so
// UTF-8 passes through.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// report puts each file into exactly one of ok, syntax_errors, non_utf8 and other_errors; imports
// sums the records of the ok files.
struct Counts {
  size_t files = 0, ok = 0, syntax_errors = 0, non_utf8 = 0, other_errors = 0, imports = 0;
};

// Our messages end in " at byte range S..E"; the line and column of S make
// them comparable with CPython's at a glance.
std::string with_line_and_column(const std::string& message, std::string_view source) {
  // rfind takes the last occurrence in case the message text itself contains the phrase.
  const size_t at = message.rfind(" at byte range ");
  if (at == std::string::npos) return message;
  // 15 is the length of " at byte range ", so parsing starts at S and stops at the first '.'; for
  // "... at byte range 12..14" it gives 12.
  const size_t start = std::strtoull(message.c_str() + at + 15, nullptr, 10);
  // LineIndex columns count characters, the same unit as the import locations.
  const auto location = kelvon::python::syntax::LineIndex(source).location(start);
  return format_text("{} (line {}, col {})", message, location.line, location.column);
}

std::string report(const Candidate& file, Counts& counts) {
  ++counts.files;
  std::string line = "{\"path\":";
  append_json_string(line, file.report_path);
  const auto source = kelvon::python::read_source_file(file.real_path);
  // A null data means the read failed, and the error then comes from source.
  const std::string* data = source ? &source->text : nullptr;
  std::optional<std::string> failure;
  bool non_utf8 = false;
  std::vector<kelvon::python::LocatedImport> imports;
  if (!data) {
    failure = format_text("OSError: {}", source.error().io_error().text);
    ++counts.other_errors;
  } else if (const auto bad = first_invalid_utf8(*data)) {
    non_utf8 = true;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>((*data)[*bad]));
    failure = format_text("non-UTF-8: invalid byte {} at byte offset {}", byte, *bad);
    ++counts.non_utf8;
  } else if (auto result = kelvon::python::syntax::extract_static_imports(*data, file.real_path)) {
    imports = std::move(*result);
    ++counts.ok;
    counts.imports += imports.size();
  } else {
    failure = with_line_and_column(result.error().message, *data);
    ++counts.syntax_errors;
  }
  // ok is false exactly when failure is set, and error is null on success through append_optional.
  line += failure ? ",\"ok\":false,\"error\":" : ",\"ok\":true,\"error\":";
  append_optional(line, failure);
  line += non_utf8 ? ",\"non_utf8\":true,\"imports\":[" : ",\"non_utf8\":false,\"imports\":[";
  bool first = true;
  for (const auto& located : imports) {
    if (!first) line += ',';
    first = false;
    using kelvon::python::StaticImport;
    // Both kinds share the six-column layout: a plain import has null for name and 0 for level,
    // and a from import has a null module for "from . import x".
    if (const auto* plain = std::get_if<StaticImport::Import>(&located.import.value)) {
      line += "[\"import\",";
      append_json_string(line, plain->module);
      line += ",null,0,";
    } else {
      const auto& from = std::get<StaticImport::From>(located.import.value);
      line += "[\"from\",";
      append_optional(line, from.module);
      line += ',';
      append_json_string(line, from.name);
      line += format_text(",{},", from.level);
    }
    line += format_text("{},{}]", located.location.line, located.location.column);
  }
  line += "]}\n";
  return line;
}

}  // namespace

// Usage errors exit with 2. A directory argument is walked; any other argument is reported as a
// single file under its own text, and a path that cannot be read shows up as an OSError line.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  Counts counts;
  for (int i = 1; i < argc; ++i) {
    const fs::path given(argv[i]);
    std::vector<Candidate> files;
    std::error_code ec;
    // An error from is_directory leaves it false, so the argument is treated as a file.
    if (fs::is_directory(given, ec)) {
      collect_directory(given, files);
    } else {
      files.push_back({argv[i], given});
    }
    for (const auto& file : files) {
      const std::string line = report(file, counts);
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  // stdout is flushed before the summary goes to stderr, so all JSON lines are written before it.
  std::fflush(stdout);
  std::fprintf(stderr,
               "{\"files\": %zu, \"ok\": %zu, \"syntax_errors\": %zu, \"non_utf8\": %zu, "
               "\"other_errors\": %zu, \"imports\": %zu}\n",
               counts.files, counts.ok, counts.syntax_errors, counts.non_utf8, counts.other_errors,
               counts.imports);
  // The exit code is 0 even when files fail; failures appear only in the JSON lines and the
  // counts.
  return 0;
}
