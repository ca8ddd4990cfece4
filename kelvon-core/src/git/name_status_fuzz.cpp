// A mutation fuzzer for the readers of Git's change output: the records of
// `diff --name-status -z` (name-status), one printed path (git-path) and
// the `ls-files --others -z` listing (untracked).
//
// Our code needs a newer standard library than the clang here can use, so
// there is no libFuzzer: the driver mutates a built-in corpus and keeps an
// input when it reaches an outcome signature not seen before (error
// variant, field and change-count buckets, the offending status byte, ...),
// without coverage instrumentation. Every result is compared with a
// reference reader written here from the output format's rules and checked
// against invariants that hold for any input; a failed check, like a
// sanitizer report, prints the input in hex and aborts.
//
// Usage: name_status_fuzz name-status|git-path|untracked [--seed N]
//            [--cpu-seconds S | --runs N] [FILE...]
// The budget is process CPU time (default 10 s). With files, each file is
// run once through the checks instead.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "git/git_change.h"
#include "git/git_error.h"
#include "git/name_status.h"

namespace {

using namespace std::literals;
using kelvon::git::GitChange;
using kelvon::git::GitChangeKind;
using kelvon::git::GitError;

constexpr std::string_view CHANGED_FILES = "reading changed files";
constexpr std::string_view UNTRACKED_FILES = "reading untracked files";
constexpr size_t LONGEST_INPUT = 256 * 1024;
constexpr size_t LARGEST_CORPUS = 4096;

enum class Target { NameStatus, GitPath, Untracked };

std::optional<Target> target_named(std::string_view name) {
  if (name == "name-status") return Target::NameStatus;
  if (name == "git-path") return Target::GitPath;
  if (name == "untracked") return Target::Untracked;
  return std::nullopt;
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

// The input being run, for the sanitizers' death callback, which takes no
// argument: the one piece of process-wide state here.
std::string_view running_input;

void print_running_input() {
  std::fprintf(stderr, "input (%zu bytes) hex: %s\n", running_input.size(),
               hex(running_input).c_str());
}

// xoshiro256** seeded through splitmix64: a seed replays its run exactly.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (uint64_t& word : state_) {
      seed += 0x9e3779b97f4a7c15;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
      z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
      word = z ^ (z >> 31);
    }
  }

  uint64_t next() {
    const uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = std::rotl(state_[3], 45);
    return result;
  }

  // In [0, n) for n > 0; the modulo bias does not matter here.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  std::array<uint64_t, 4> state_{};
};

// ---------------------------------------------------------------------------
// Reference readers: written from the format's rules, sharing no code with
// the readers under test (not even the UTF-8 check).

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool reference_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    uint32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

enum class PathVerdict : uint8_t { Safe, NonUtf8, Absolute, LeadingDot, DotDot };

// Split at '/': a leading '/' is a root, a first piece "." a leading
// current directory, any piece ".." a parent. Everything else is a name.
PathVerdict reference_path(std::string_view bytes) {
  if (!reference_utf8(bytes)) return PathVerdict::NonUtf8;
  if (bytes.starts_with('/')) return PathVerdict::Absolute;
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t end = bytes.find('/', start);
    const std::string_view piece =
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (first && piece == ".") return PathVerdict::LeadingDot;
    if (piece == "..") return PathVerdict::DotDot;
    if (end == std::string_view::npos) return PathVerdict::Safe;
    start = end + 1;
  }
}

// One reader's result in a form both sides can produce and compare.
struct Outcome {
  enum class Kind : uint8_t { Accepted, NonUtf8Status, NonUtf8Path, Malformed, Unsafe, Other };
  struct Change {
    GitChangeKind kind;
    std::string path;
    std::optional<std::string> previous_path;
    bool operator==(const Change&) const = default;
  };

  Kind kind = Kind::Accepted;
  std::string activity;  // NonUtf8Status, NonUtf8Path
  uint64_t field = 0;    // Malformed
  std::string path;      // Unsafe
  std::vector<Change> changes;

  bool operator==(const Outcome&) const = default;
};

constexpr std::array<std::string_view, 6> KIND_NAMES = {
    "accepted", "NonUtf8Output status", "NonUtf8Output path", "MalformedNameStatus", "UnsafePath",
    "other"};

std::string describe(const Outcome& outcome) {
  std::string out(KIND_NAMES[static_cast<size_t>(outcome.kind)]);
  if (!outcome.activity.empty()) out += " while " + outcome.activity;
  if (outcome.kind == Outcome::Kind::Malformed) out += " field " + std::to_string(outcome.field);
  if (outcome.kind == Outcome::Kind::Unsafe) out += " path " + hex(outcome.path);
  out += ", " + std::to_string(outcome.changes.size()) + " changes";
  for (size_t i = 0; i < outcome.changes.size() && i < 8; ++i) {
    const Outcome::Change& c = outcome.changes[i];
    out += "\n  kind " + std::to_string(static_cast<int>(c.kind)) + " path " + hex(c.path);
    if (c.previous_path) out += " previous " + hex(*c.previous_path);
  }
  return out;
}

Outcome non_utf8(Outcome::Kind kind, std::string_view activity) {
  Outcome out;
  out.kind = kind;
  out.activity = std::string(activity);
  return out;
}

// The error a reference reader expects for one path, or nothing.
std::optional<Outcome> reference_path_error(std::string_view bytes, std::string_view activity) {
  switch (reference_path(bytes)) {
    case PathVerdict::Safe:
      return std::nullopt;
    case PathVerdict::NonUtf8:
      return non_utf8(Outcome::Kind::NonUtf8Path, activity);
    default: {
      Outcome out;
      out.kind = Outcome::Kind::Unsafe;
      out.path = std::string(bytes);
      return out;
    }
  }
}

struct Piece {
  std::string_view bytes;
  bool terminated = false;
};

// n NULs make n + 1 pieces; only the last one is unterminated.
std::vector<Piece> split_pieces(std::string_view input) {
  std::vector<Piece> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\0', start);
    if (end == std::string_view::npos) {
      pieces.push_back({input.substr(start), false});
      return pieces;
    }
    pieces.push_back({input.substr(start, end - start), true});
    start = end + 1;
  }
}

// Records walked by piece number, so a record's field index is simply the
// number of its status piece.
Outcome reference_name_status(std::string_view input) {
  const std::vector<Piece> pieces = split_pieces(input);
  Outcome out;
  for (size_t at = 0;;) {
    const Piece& status = pieces[at];
    if (status.bytes.empty()) return out;
    if (!reference_utf8(status.bytes)) return non_utf8(Outcome::Kind::NonUtf8Status, CHANGED_FILES);
    Outcome malformed;
    malformed.kind = Outcome::Kind::Malformed;
    malformed.field = at;
    if (!status.terminated) return malformed;
    const Piece& first = pieces[at + 1];
    if (auto error = reference_path_error(first.bytes, CHANGED_FILES)) return *error;
    const char letter = status.bytes.front();
    const Piece* last = &first;
    if (letter == 'R' || letter == 'C') {
      if (!first.terminated) return malformed;
      last = &pieces[at + 2];
      if (auto error = reference_path_error(last->bytes, CHANGED_FILES)) return *error;
      if (letter == 'R') {
        out.changes.push_back(
            {GitChangeKind::Renamed, std::string(last->bytes), std::string(first.bytes)});
      } else {
        out.changes.push_back({GitChangeKind::Added, std::string(last->bytes), std::nullopt});
      }
      at += 3;
    } else {
      GitChangeKind kind;
      if (letter == 'A') {
        kind = GitChangeKind::Added;
      } else if (letter == 'D') {
        kind = GitChangeKind::Deleted;
      } else if (std::string_view("BMTUX").find(letter) != std::string_view::npos) {
        kind = GitChangeKind::Modified;
      } else {
        return malformed;
      }
      out.changes.push_back({kind, std::string(first.bytes), std::nullopt});
      at += 2;
    }
    if (!last->terminated) return out;
  }
}

Outcome reference_untracked(std::string_view input) {
  Outcome out;
  for (const Piece& piece : split_pieces(input)) {
    if (piece.bytes.empty()) continue;
    if (auto error = reference_path_error(piece.bytes, UNTRACKED_FILES)) return *error;
    out.changes.push_back({GitChangeKind::Added, std::string(piece.bytes), std::nullopt});
  }
  return out;
}

Outcome reference_git_path(std::string_view input) {
  if (auto error = reference_path_error(input, CHANGED_FILES)) return *error;
  Outcome out;
  out.changes.push_back({GitChangeKind::Added, std::string(input), std::nullopt});
  return out;
}

std::string expected_message(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::NonUtf8Status:
      return "Git returned non-UTF-8 status while " + outcome.activity;
    case Outcome::Kind::NonUtf8Path:
      return "Git returned non-UTF-8 path while " + outcome.activity;
    case Outcome::Kind::Malformed:
      return "Git returned malformed name-status output near field " +
             std::to_string(outcome.field);
    case Outcome::Kind::Unsafe:
      return "Git returned unsafe repository path `" + outcome.path + "`";
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------
// Running the readers under test and checking what they return.

// 0, 1, 2, then one bucket per power of two up to 256 and one past it: a
// bucket per size kept ever longer inputs, which slowed the runs several
// times over and reached no new outcome (the long seeds stay).
uint64_t bucket(uint64_t n) {
  return n < 3 ? n : 1 + static_cast<uint64_t>(std::bit_width(std::min<uint64_t>(n, 256)));
}

// What a byte is to the readers: each capital letter (a status) by
// itself, then NUL, '/', '.', other ASCII, and the UTF-8 roles.
uint64_t byte_class(std::string_view bytes, bool last) {
  if (bytes.empty()) return 0;
  const auto b = static_cast<unsigned char>(last ? bytes.back() : bytes.front());
  if (b >= 'A' && b <= 'Z') return b;
  if (b == '\0' || b == '/' || b == '.') return b + 1;
  if (b < 0x80) return 1;
  if (b < 0xC0) return 2;
  return b < 0xF8 ? 3 : 4;
}

uint64_t signature(uint64_t which, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  return (which << 48) | ((a & 0xffff) << 32) | ((b & 0xffff) << 16) | (c & 0xffff);
}

// The status pieces a record walk would visit, taking each status letter at
// its word: R and C records have three fields, every other one two.
std::set<uint64_t> record_starts(const std::vector<Piece>& pieces) {
  std::set<uint64_t> starts;
  for (size_t at = 0; at < pieces.size();) {
    starts.insert(at);
    const std::string_view status = pieces[at].bytes;
    at += !status.empty() && (status.front() == 'R' || status.front() == 'C') ? 3 : 2;
  }
  return starts;
}

class Checker {
 public:
  explicit Checker(Target target) : target_(target) {}

  // Runs `input` through the reader under test and every check (aborting
  // on a failed one); returns the signatures of what it reached.
  std::vector<uint64_t> run(std::string_view input) {
    running_input = input;
    Outcome observed;
    Outcome expected;
    std::vector<uint64_t> signatures;
    switch (target_) {
      case Target::NameStatus:
        observed = observe(kelvon::git::parse_name_status(input), input);
        expected = reference_name_status(input);
        check_name_status(input, observed, signatures);
        break;
      case Target::GitPath: {
        // Both activities, so that the error carries the caller's.
        const std::string_view activity = input.size() % 2 ? UNTRACKED_FILES : CHANGED_FILES;
        auto path = kelvon::git::parse_git_path(input, activity);
        if (path) {
          observed.changes.push_back({GitChangeKind::Added, path->native(), std::nullopt});
        } else {
          observed = observe_error(path.error(), input);
        }
        expected = reference_git_path(input);
        if (expected.kind == Outcome::Kind::NonUtf8Path) expected.activity = std::string(activity);
        const PathVerdict verdict = reference_path(input);
        signatures.push_back(signature(1, static_cast<uint64_t>(verdict), bucket(input.size()),
                                       bucket(std::ranges::count(input, '/'))));
        signatures.push_back(signature(2, static_cast<uint64_t>(verdict), byte_class(input, false),
                                       byte_class(input, true)));
        break;
      }
      case Target::Untracked:
        observed = observe(kelvon::git::collect_untracked_changes(input), input);
        expected = reference_untracked(input);
        check_untracked(input, observed, signatures);
        break;
    }
    check_accepted_paths(input, observed);
    if (observed != expected) {
      fail(input, "result differs from the reference reader\n observed: " + describe(observed) +
                      "\n expected: " + describe(expected));
    }
    ++counts_[static_cast<size_t>(observed.kind)];
    running_input = {};
    return signatures;
  }

  const std::array<uint64_t, KIND_NAMES.size()>& counts() const { return counts_; }

 private:
  [[noreturn]] void fail(std::string_view input, const std::string& what) const {
    std::fprintf(stderr, "FINDING (%s): %s\n",
                 target_ == Target::NameStatus ? "name-status"
                 : target_ == Target::GitPath  ? "git-path"
                                               : "untracked",
                 what.c_str());
    running_input = input;
    print_running_input();
    std::abort();
  }

  Outcome observe_error(const GitError& error, std::string_view input) const {
    Outcome out;
    out.kind = Outcome::Kind::Other;
    if (const auto* e = std::get_if<GitError::NonUtf8Output>(&error.value)) {
      if (e->what == "status") out.kind = Outcome::Kind::NonUtf8Status;
      if (e->what == "path") out.kind = Outcome::Kind::NonUtf8Path;
      out.activity = e->activity;
    } else if (const auto* e = std::get_if<GitError::MalformedNameStatus>(&error.value)) {
      out.kind = Outcome::Kind::Malformed;
      out.field = e->field;
    } else if (const auto* e = std::get_if<GitError::UnsafePath>(&error.value)) {
      out.kind = Outcome::Kind::Unsafe;
      out.path = e->path.native();
    }
    const std::string message = kelvon::git::display_git_error(error);
    if (out.kind == Outcome::Kind::Other) fail(input, "unexpected error: " + message);
    if (message != expected_message(out)) {
      fail(input, "message \"" + message + "\" instead of \"" + expected_message(out) + "\"");
    }
    return out;
  }

  Outcome observe(const std::expected<std::vector<GitChange>, GitError>& result,
                  std::string_view input) const {
    if (!result) return observe_error(result.error(), input);
    Outcome out;
    for (const GitChange& change : *result) {
      out.changes.push_back(
          {change.kind, change.path.native(),
           change.previous_path ? std::optional(change.previous_path->native()) : std::nullopt});
    }
    return out;
  }

  // Whatever the reader accepted must be a plain relative UTF-8 path, and
  // only renames carry a previous path.
  void check_accepted_paths(std::string_view input, const Outcome& observed) const {
    for (const Outcome::Change& change : observed.changes) {
      if (reference_path(change.path) != PathVerdict::Safe) {
        fail(input, "accepted unsafe path " + hex(change.path));
      }
      if (change.previous_path && reference_path(*change.previous_path) != PathVerdict::Safe) {
        fail(input, "accepted unsafe previous path " + hex(*change.previous_path));
      }
      if (change.previous_path.has_value() != (change.kind == GitChangeKind::Renamed)) {
        fail(input, "previous path on a change that is not a rename, or a rename without one");
      }
    }
  }

  void check_name_status(std::string_view input, const Outcome& observed,
                         std::vector<uint64_t>& signatures) const {
    const std::vector<Piece> pieces = split_pieces(input);
    if (observed.changes.size() > pieces.size() / 2) {
      fail(input, "more changes than field pairs");
    }
    if (observed.kind == Outcome::Kind::Malformed) {
      if (observed.field >= pieces.size()) fail(input, "field index past the last field");
      if (!record_starts(pieces).contains(observed.field)) {
        fail(input, "field index inside a record");
      }
      const Piece& status = pieces[observed.field];
      if (status.bytes.empty()) fail(input, "empty status taken as malformed");
      signatures.push_back(signature(2, byte_class(status.bytes, false), status.terminated,
                                     bucket(status.bytes.size())));
    }
    uint64_t kinds = 0;
    bool empty_path = false;
    for (const Outcome::Change& change : observed.changes) {
      kinds |= 1u << static_cast<unsigned>(change.kind);
      empty_path |= change.path.empty() || (change.previous_path && change.previous_path->empty());
    }
    signatures.push_back(signature(1, static_cast<uint64_t>(observed.kind), bucket(observed.field),
                                   bucket(observed.changes.size())));
    signatures.push_back(signature(3, static_cast<uint64_t>(observed.kind), kinds,
                                   empty_path * 2 + input.ends_with('\0')));
    if (observed.kind == Outcome::Kind::Unsafe) {
      signatures.push_back(signature(4, static_cast<uint64_t>(reference_path(observed.path)),
                                     bucket(observed.path.size())));
    }
  }

  // The listing must agree with parse_git_path piece by piece.
  void check_untracked(std::string_view input, const Outcome& observed,
                       std::vector<uint64_t>& signatures) const {
    const std::vector<Piece> pieces = split_pieces(input);
    size_t named = 0;
    std::optional<Outcome> first_error;
    for (const Piece& piece : pieces) {
      if (piece.bytes.empty()) continue;
      auto path = kelvon::git::parse_git_path(piece.bytes, UNTRACKED_FILES);
      if (!path) {
        first_error = observe_error(path.error(), input);
        break;
      }
      if (observed.kind == Outcome::Kind::Accepted &&
          (named >= observed.changes.size() || observed.changes[named].path != piece.bytes)) {
        fail(input, "listing change " + std::to_string(named) + " is not its piece");
      }
      ++named;
    }
    if (first_error) {
      if (observed != *first_error) fail(input, "listing error is not its first bad piece's");
    } else if (observed.kind != Outcome::Kind::Accepted || observed.changes.size() != named) {
      fail(input, "listing of good pieces refused or miscounted");
    }
    signatures.push_back(signature(1, static_cast<uint64_t>(observed.kind),
                                   bucket(observed.changes.size()), bucket(pieces.size())));
    if (observed.kind == Outcome::Kind::Unsafe) {
      signatures.push_back(signature(2, static_cast<uint64_t>(reference_path(observed.path)),
                                     bucket(observed.path.size())));
    }
  }

  Target target_;
  std::array<uint64_t, KIND_NAMES.size()> counts_{};
};

// ---------------------------------------------------------------------------
// Seeds and mutations.

std::string fields(std::initializer_list<std::string_view> parts, bool final_nul = true) {
  std::string out;
  bool first = true;
  for (const std::string_view part : parts) {
    if (!first) out += '\0';
    out += part;
    first = false;
  }
  if (final_nul) out += '\0';
  return out;
}

std::string repeated(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Every target starts from all of these: a name-status record is a fine
// odd path, and a path list a fine odd record.
std::vector<std::string> seed_corpus() {
  std::vector<std::string> seeds;
  // Valid records of each status, renames and copies with their score.
  for (const std::string_view status : {"M", "A", "D", "T", "U", "X", "B"}) {
    seeds.push_back(fields({status, "pkg/mod.py"}));
  }
  seeds.push_back(fields({"R100", "a.py", "b.py"}));
  seeds.push_back(fields({"C075", "a.py", "b.py"}));
  seeds.push_back(fields({"R050", "src/a.py", "src/b/c.py"}));
  seeds.push_back(fields({"M", "a.py", "R100", "old.py", "new.py", "D", "gone.py", "C090", "x.py",
                          "y.py", "A", "pyproject.toml"}));
  // Terminations: no final NUL, a status without NUL, a rename cut short,
  // doubled NULs, nothing at all.
  seeds.push_back(fields({"M", "a.py"}, false));
  seeds.push_back(fields({"R100", "a.py", "b.py"}, false));
  seeds.push_back("M");
  seeds.push_back("R100");
  seeds.push_back(fields({"M", "a.py", "R100"}, false));
  seeds.push_back(fields({"R100", "a.py"}, false));
  seeds.push_back(fields({"R100", "a.py"}));
  seeds.push_back(fields({"M"}));
  seeds.push_back(fields({"C"}));
  seeds.push_back(fields({"M", "a.py", "", "M", "b.py"}));
  seeds.push_back(fields({"M", "", "b.py"}));
  seeds.push_back(""s);
  seeds.push_back("\0"s);
  seeds.push_back("\0\0"s);
  seeds.push_back(fields({"", "M", "a.py"}));
  // Status letters Git never prints.
  for (const std::string_view status : {"m", "r100", "Q", "1", "100", "Z", " M", "M ", "?"}) {
    seeds.push_back(fields({status, "a.py"}));
  }
  // Encodings: Latin-1, overlong, surrogates, past U+10FFFF, cut short, and
  // valid multibyte names.
  for (const std::string_view bad :
       {"caf\xe9.py"sv, "\xff"sv, "\xc0\xaf"sv, "\xc0\x80"sv, "\xe0\x80\xaf"sv, "\xed\xa0\x80"sv,
        "\xed\xbf\xbf"sv, "\xf4\x90\x80\x80"sv, "\xf8\x88\x80\x80\x80"sv, "\xe2\x82"sv,
        "caf\xc3\xa9.py"sv, "\xf0\x9f\x90\x8d.py"sv,
        "\xef\xbb\xbf"
        "a.py"sv}) {
    seeds.push_back(fields({"M", bad}));
    seeds.push_back(fields({bad, "a.py"}));
    seeds.push_back(fields({"R100", "a.py", bad}));
    seeds.push_back(fields({bad, "ok.py"}));
  }
  seeds.push_back(fields({"M\xff", "a.py"}));
  // Paths that leave the tree, are absolute or start at ".", and near
  // misses that are plain names.
  for (const std::string_view path : {"..",
                                      "../x",
                                      "a/../b",
                                      "a/..",
                                      "/abs",
                                      "//x",
                                      "/",
                                      ".",
                                      "./x",
                                      "./",
                                      ".//x",
                                      "a/./b",
                                      "a/.",
                                      "a//b",
                                      "a/",
                                      ".hidden",
                                      "..hidden",
                                      "...",
                                      "a/.../b",
                                      "x..y",
                                      "C:\\x",
                                      "C:/x",
                                      "\\\\server\\share",
                                      "a\\..\\b",
                                      "~/x"}) {
    seeds.push_back(fields({"M", path}));
    seeds.push_back(fields({"R100", path, "b.py"}));
    seeds.push_back(fields({"C075", "a.py", path}));
    seeds.push_back(std::string(path));
    seeds.push_back(fields({"a.py", path, "b.py"}));
  }
  // Newlines where Git without -z would put them.
  seeds.push_back(fields({"M", "a\nb.py"}));
  seeds.push_back(fields({"M\n", "a.py"}));
  seeds.push_back("M\ta.py\nR100\told.py\tnew.py\n");
  seeds.push_back("a.py\nb.py\n");
  seeds.push_back(fields({"a.py", "b.py"}));
  seeds.push_back(fields({"a.py", "b.py"}, false));
  seeds.push_back(fields({"", "", "a.py", "", "b.py"}));
  seeds.push_back("a\0b"s);
  // Long inputs: many records, one long name, a deep path, a long status.
  std::string many;
  for (int i = 0; i < 1000; ++i) {
    many += fields({i % 3 ? "M" : "R100", "dir/file_" + std::to_string(i) + ".py"});
    if (i % 3 == 0) many += fields({"dir/moved_" + std::to_string(i) + ".py"});
  }
  seeds.push_back(many);
  seeds.push_back(fields({"M", repeated("x", 70000)}));
  seeds.push_back(fields({"M", repeated("a/", 5000) + "z.py"}));
  seeds.push_back(fields({"M", repeated("./", 5000)}));
  seeds.push_back(fields({"M", repeated("a/", 5000) + ".."}));
  seeds.push_back(fields({repeated("M", 10000), "a.py"}));
  seeds.push_back(repeated("a.py\0"sv, 2000));
  seeds.push_back(repeated("\0"sv, 5000));
  return seeds;
}

constexpr std::string_view TOKENS[] = {
    "R100",
    "C075",
    "R",
    "C",
    "M",
    "A",
    "D",
    "T",
    "U",
    "X",
    "B",
    "m",
    "Q",
    "0",
    "..",
    ".",
    "/",
    "./",
    "../",
    "/..",
    "a/../b",
    "\xff",
    "\xc0\x80",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "\xe2\x82",
    "\xc3\xa9",
    "\xef\xbb\xbf",
    "\x80",
    "\xf0\x9f\x90",
    "\n",
    "\r\n",
    "\t",
    " ",
    "\\",
    "C:",
    "~",
    "%",
    "pyproject.toml",
    "a.py",
    "\0"sv,
    "\0\0"sv,
    "M\0a.py\0"sv,
    "R100\0a.py\0b.py\0"sv,
};

constexpr char INTERESTING[] =
    "\0/.\n\r\\ ~AMDRCTUXBQmrc0159\x7f\x80\xbf\xc0\xc1\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
constexpr std::string_view INTERESTING_BYTES{INTERESTING, sizeof INTERESTING - 1};

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  // A corpus entry; a long one costs a hundred short ones to run, so most
  // picks of one pick again.
  const std::string& pick(const std::vector<std::string>& corpus) {
    size_t at = rng_.below(corpus.size());
    if (corpus[at].size() > 4096 && rng_.below(16) != 0) at = rng_.below(corpus.size());
    return corpus[at];
  }

  // A few stacked mutations of `input`, often one, sometimes up to eight.
  std::string mutate(std::string input, const std::vector<std::string>& corpus) {
    const size_t rounds = 1 + rng_.below(size_t{1} << rng_.below(4));
    for (size_t i = 0; i < rounds; ++i) mutate_once(input, corpus);
    if (input.size() > LONGEST_INPUT) input.resize(LONGEST_INPUT);
    return input;
  }

 private:
  size_t position(const std::string& input) { return rng_.below(input.size() + 1); }

  char interesting_byte() { return INTERESTING_BYTES[rng_.below(INTERESTING_BYTES.size())]; }

  std::string_view token() { return TOKENS[rng_.below(std::size(TOKENS))]; }

  // A run length that is usually short.
  size_t run_length() { return 1 + rng_.below(size_t{1} << rng_.below(9)); }

  void mutate_once(std::string& input, const std::vector<std::string>& corpus) {
    const std::string& other = pick(corpus);
    switch (rng_.below(14)) {
      case 0:  // flip a bit
        if (!input.empty())
          input[rng_.below(input.size())] ^= static_cast<char>(1 << rng_.below(8));
        break;
      case 1:  // any byte
        if (!input.empty()) input[rng_.below(input.size())] = static_cast<char>(rng_.next());
        break;
      case 2:  // a byte that means something to the readers
        if (!input.empty()) input[rng_.below(input.size())] = interesting_byte();
        break;
      case 3: {  // a run of random bytes
        std::string run(1 + rng_.below(16), '\0');
        for (char& c : run) c = static_cast<char>(rng_.next());
        input.insert(position(input), run);
        break;
      }
      case 4:  // a run of one interesting byte
        input.insert(position(input), run_length(), interesting_byte());
        break;
      case 5:
        if (!input.empty()) {
          const size_t at = rng_.below(input.size());
          input.erase(at, std::min(run_length(), input.size() - at));
        }
        break;
      case 6:
        input.insert(position(input), token());
        break;
      case 7: {  // a token over what was there
        const std::string_view t = token();
        const size_t at = position(input);
        input.replace(at, std::min(t.size(), input.size() - at), t);
        break;
      }
      case 8:  // this input's head on another's tail
        input = input.substr(0, position(input)) + other.substr(rng_.below(other.size() + 1));
        break;
      case 9: {  // a piece of another input
        const size_t from = rng_.below(other.size() + 1);
        input.insert(position(input), other.substr(from, run_length()));
        break;
      }
      case 10:
        input.insert(position(input), 1, '\0');
        break;
      case 11: {  // a piece of itself again
        const size_t from = rng_.below(input.size() + 1);
        const std::string piece = input.substr(from, run_length());
        input.insert(position(input), piece);
        break;
      }
      case 12:
        input.resize(position(input));
        break;
      case 13:  // another letter or digit of the same kind
        if (!input.empty()) {
          char& c = input[rng_.below(input.size())];
          if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
          } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(rng_.below(2) ? c - 'A' + 'a' : 'A' + rng_.below(26));
          } else if (c >= '0' && c <= '9') {
            c = static_cast<char>('0' + rng_.below(10));
          } else {
            c = interesting_byte();
          }
        }
        break;
    }
  }

  Rng rng_;
};

double process_cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Budget {
  double cpu_seconds = 10;
  std::optional<uint64_t> runs;
};

int fuzz(Target target, std::string_view target_name, uint64_t seed, const Budget& budget) {
  Checker checker(target);
  Mutator mutator(seed);
  std::vector<std::string> corpus = seed_corpus();
  const size_t seeds = corpus.size();
  std::set<uint64_t> reached;
  const double cpu_start = process_cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  uint64_t executions = 0;
  for (const std::string& input : corpus) {
    for (const uint64_t s : checker.run(input)) reached.insert(s);
    ++executions;
  }
  for (;;) {
    if (budget.runs
            ? executions >= *budget.runs
            : executions % 256 == 0 && process_cpu_seconds() - cpu_start >= budget.cpu_seconds) {
      break;
    }
    const std::string& parent = mutator.pick(corpus);
    std::string input = mutator.mutate(parent, corpus);
    bool new_outcome = false;
    for (const uint64_t s : checker.run(input)) new_outcome |= reached.insert(s).second;
    if (new_outcome && corpus.size() < LARGEST_CORPUS) corpus.push_back(std::move(input));
    ++executions;
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("target %.*s, seed %llu\n", static_cast<int>(target_name.size()), target_name.data(),
              static_cast<unsigned long long>(seed));
  std::printf("executions %llu in %.1f CPU s (%.1f s wall), %.0f execs/s\n",
              static_cast<unsigned long long>(executions), cpu, wall,
              cpu > 0 ? static_cast<double>(executions) / cpu : 0.0);
  std::printf("corpus %zu inputs (%zu seeds), %zu outcome signatures\n", corpus.size(), seeds,
              reached.size());
  std::printf("outcomes:");
  for (size_t i = 0; i < KIND_NAMES.size(); ++i) {
    std::printf("%s %.*s %llu", i ? "," : "", static_cast<int>(KIND_NAMES[i].size()),
                KIND_NAMES[i].data(), static_cast<unsigned long long>(checker.counts()[i]));
  }
  // A finding aborts the run, so one that ends here found nothing.
  std::printf("\nfindings 0\n");
  return 0;
}

int replay(Target target, const std::vector<std::string>& files) {
  Checker checker(target);
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 2;
    }
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    checker.run(input);
    std::printf("%s: passed the checks\n", file.c_str());
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: name_status_fuzz name-status|git-path|untracked [--seed N] "
               "[--cpu-seconds S | --runs N] [FILE...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(print_running_input);
#endif
  if (argc < 2) return usage();
  const std::string_view target_name = argv[1];
  const std::optional<Target> target = target_named(target_name);
  if (!target) return usage();
  uint64_t seed = 1;
  Budget budget;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    char* end = nullptr;
    if (arg == "--seed" && has_value) {
      seed = std::strtoull(argv[++i], &end, 10);
    } else if (arg == "--cpu-seconds" && has_value) {
      budget.cpu_seconds = std::strtod(argv[++i], &end);
    } else if (arg == "--runs" && has_value) {
      budget.runs = std::strtoull(argv[++i], &end, 10);
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      files.emplace_back(arg);
      continue;
    }
    if (end == argv[i] || *end != '\0') return usage();
  }
  return files.empty() ? fuzz(*target, target_name, seed, budget) : replay(*target, files);
}
