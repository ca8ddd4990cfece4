/*
 * Compiles a list of glob patterns into one matcher. Each pattern is decoded as UTF-8 and parsed
 * into segments and character classes, then expanded into every choice of its brace alternatives.
 * Each expansion has its star runs resolved into Star, AnyAll or RecPrefix tokens. An expansion of
 * a common shape is filed in one of Program's shortcut lists; any other becomes a fragment of one
 * shared nondeterministic automaton with its own start state. GlobSet::matches tries the
 * shortcuts, then simulates the automaton over the text's code points with two sparse state sets.
 */
#include "python/glob.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "python/text_format.h"

namespace kelvon::python {
namespace {

// Bounds on what one configuration may make us build: a pattern's expanded
// alternatives, and the automaton of the whole set (each state costs time
// for every character tested).
constexpr size_t kMaxPatternTokens = size_t{1} << 16;
constexpr size_t kMaxStates = size_t{1} << 20;

// A byte that is not part of valid UTF-8 decodes to a value past the Unicode
// range, so that it matches itself and wildcards but no real character.
constexpr uint32_t kInvalidByteBase = 0x110000;

// Reads one code point at s[i] (i must be below s.size()) and advances i past it. A bad lead byte,
// a truncated or broken continuation, an overlong form, a surrogate or a value past U+10FFFF
// consumes only the lead byte and yields kInvalidByteBase plus that byte. Decoding therefore never
// fails and resumes at the next byte. Example: "\xC3\xA9" gives 0xE9 with i += 2.
uint32_t decode_utf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // Leads C0, C1 and F5 to FF take no branch, so len stays 0 and they are rejected below.
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kInvalidByteBase + b0;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kInvalidByteBase + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, but a three-byte form must encode at least
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalidByteBase + b0;
  }
  i += len;
  return cp;
}

// Callers pass only real code points; literal_text and describe_code_point filter out the
// invalid-byte values first.
void encode_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Renders a code point for an error message: an invalid byte as "\x" and the byte's value,
// anything else as its UTF-8 text.
std::string describe_code_point(uint32_t cp) {
  std::string out;
  if (cp >= kInvalidByteBase) {
    out = format_text("\\x{}", cp - kInvalidByteBase);
  } else {
    encode_utf8(cp, out);
  }
  return out;
}

struct CharClass {
  bool negated = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;

  bool matches(uint32_t cp) const {
    // '/' is refused before the ranges are consulted, so neither [/] nor a negated class can cross
    // a component boundary.
    if (cp == '/') return false;
    bool in = false;
    for (const auto& [lo, hi] : ranges) {
      if (cp >= lo && cp <= hi) {
        in = true;
        break;
      }
    }
    return in != negated;
  }
};

enum class Tok : uint8_t {
  Char,       // value: code point
  Question,   // one character but "/"
  Stars,      // value: length of the run, before it is resolved
  Class,      // value: index of the pattern's class
  Star,       // [^/]*
  AnyAll,     // .*
  RecPrefix,  // (.*/)?
};

struct Token {
  Tok kind;
  uint32_t value = 0;
};

bool is_slash(const Token& t) { return t.kind == Tok::Char && t.value == '/'; }

// A pattern as parsed: a sequence of segments, each a list of alternatives
// (a plain stretch is a segment of one alternative).
struct ParsedPattern {
  std::vector<std::vector<std::vector<Token>>> segments;
  // Class tokens index this list by position within the one pattern; compile_glob_set shifts them
  // when it appends the classes to the program.
  std::vector<CharClass> classes;
};

// Parses the class whose "[" ends just before `i`; leaves `i` after its "]".
std::expected<CharClass, std::string> parse_class(std::string_view p, size_t& i) {
  CharClass cls;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    cls.negated = true;
    ++i;
  }
  bool first = true;
  while (true) {
    if (i >= p.size()) return std::unexpected("unclosed character class; missing ']'");
    // A ']' right after '[' or after the negation mark is taken as a member, which is why "[]]"
    // matches "]" and "[]" is unclosed.
    if (p[i] == ']' && !first) {
      ++i;
      return cls;
    }
    first = false;
    const uint32_t lo = decode_utf8(p, i);
    // A "-" between two members makes a range; first or last it is literal.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      const uint32_t hi = decode_utf8(p, i);
      // Ranges compare decoded values, so "[z-a]" fails and reports both ends as text.
      if (hi < lo) {
        return std::unexpected(format_text("invalid character range '{}-{}'",
                                           describe_code_point(lo), describe_code_point(hi)));
      }
      cls.ranges.emplace_back(lo, hi);
    } else {
      cls.ranges.emplace_back(lo, lo);
    }
  }
}

std::expected<ParsedPattern, std::string> parse_pattern(std::string_view p) {
  ParsedPattern out;
  std::vector<Token> plain;
  std::vector<std::vector<Token>> group;
  bool in_group = false;
  // Tokens go to the current plain stretch or, inside braces, to the group's last alternative.
  auto emit = [&](Token t) { (in_group ? group.back() : plain).push_back(t); };
  size_t i = 0;
  while (i < p.size()) {
    const uint32_t cp = decode_utf8(p, i);
    switch (cp) {
      case '?':
        emit({Tok::Question});
        break;
      case '*': {
        // A whole run of stars becomes one token whose value is its length; resolve_stars later
        // decides what the run means.
        uint32_t run = 1;
        while (i < p.size() && p[i] == '*') ++run, ++i;
        emit({Tok::Stars, run});
        break;
      }
      case '[': {
        auto cls = parse_class(p, i);
        if (!cls) return std::unexpected(std::move(cls.error()));
        emit({Tok::Class, static_cast<uint32_t>(out.classes.size())});
        out.classes.push_back(std::move(*cls));
        break;
      }
      case '{':
        if (in_group) return std::unexpected("nested alternate groups are not allowed");
        // Opening a group closes the plain stretch as a segment of its own; clearing after the
        // move leaves plain in a known empty state.
        if (!plain.empty()) out.segments.push_back({std::move(plain)});
        plain.clear();
        group.assign(1, {});
        in_group = true;
        break;
      case ',':
        if (in_group) {
          group.emplace_back();
        } else {
          emit({Tok::Char, cp});
        }
        break;
      case '}':
        if (!in_group) return std::unexpected("unopened alternate group; missing '{'");
        out.segments.push_back(std::move(group));
        group.clear();
        in_group = false;
        break;
      default:
        emit({Tok::Char, cp});
    }
  }
  if (in_group) return std::unexpected("unclosed alternate group; missing '}'");
  // A trailing stretch becomes the last segment. An empty pattern still gets one segment holding
  // one empty alternative, so it expands to the empty sequence and matches only the empty text.
  if (!plain.empty() || out.segments.empty()) out.segments.push_back({std::move(plain)});
  return out;
}

// Every choice of alternatives, as plain token sequences.
std::expected<std::vector<std::vector<Token>>, std::string> expand(const ParsedPattern& parsed) {
  const std::string too_large = "pattern is too large once its alternatives are expanded";
  std::vector<std::vector<Token>> out(1);
  size_t tokens = 0;
  for (const auto& segment : parsed.segments) {
    size_t alt_tokens = 0;
    for (const auto& alt : segment) alt_tokens += alt.size();
    // Sizes are checked before building, so a hostile pattern costs nothing.
    const size_t count = out.size() * segment.size();
    if (count > kMaxPatternTokens ||
        tokens * segment.size() + out.size() * alt_tokens > kMaxPatternTokens) {
      return std::unexpected(too_large);
    }
    std::vector<std::vector<Token>> next;
    next.reserve(count);
    for (const auto& prefix : out) {
      for (const auto& alt : segment) {
        auto& v = next.emplace_back(prefix);
        v.insert(v.end(), alt.begin(), alt.end());
      }
    }
    tokens = tokens * segment.size() + out.size() * alt_tokens;
    out = std::move(next);
  }
  return out;
}

// Decides what each run of stars means from its neighbours.
std::vector<Token> resolve_stars(const std::vector<Token>& raw) {
  std::vector<Token> t;
  for (const Token& tok : raw) {
    if (tok.kind == Tok::Stars && !t.empty() && t.back().kind == Tok::Stars) {
      t.back().value += tok.value;
    } else {
      t.push_back(tok);
    }
  }
  std::vector<Token> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Tok::Stars) {
      out.push_back(t[i]);
      continue;
    }
    const bool whole_start = i == 0 || is_slash(t[i - 1]);
    const bool at_end = i + 1 == t.size();
    if (t[i].value >= 2 && whole_start && !at_end && is_slash(t[i + 1])) {
      out.push_back({Tok::RecPrefix});
      ++i;  // the "/" belongs to the prefix
    } else if (t[i].value >= 2 && whole_start && at_end) {
      out.push_back({Tok::AnyAll});
    } else {
      out.push_back({Tok::Star});
    }
  }
  return out;
}

// The UTF-8 text of tokens[from, to) when they are all characters of valid
// UTF-8 and, unless `slash_ok`, none is "/".
std::optional<std::string> literal_text(const std::vector<Token>& tokens, size_t from, size_t to,
                                        bool slash_ok) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    const Token& t = tokens[i];
    // Question, Class and every resolved star token end the literal too, as do invalid bytes,
    // which have no UTF-8 text.
    if (t.kind != Tok::Char || t.value >= kInvalidByteBase) return std::nullopt;
    if (t.value == '/' && !slash_ok) return std::nullopt;
    encode_utf8(t.value, out);
  }
  return out;
}

// Char, AnyButSlash, Any and Class consume one code point and go to out. Split goes to both arg
// and out without consuming. Match marks acceptance.
enum class Op : uint8_t { Char, AnyButSlash, Any, Class, Split, Match };

struct State {
  Op op;
  uint32_t arg;  // code point, class index, or the first branch of a split
  uint32_t out;  // next state, or the second branch of a split
};

// The active states of the automaton, with O(1) insert, test and clear.
class StateSet {
 public:
  // sparse_[s] points into dense_, and s is present only when that slot is below size_ and holds s
  // back. Stale entries left by clear are therefore harmless and need no reset. n must be the
  // state count. Inserting a state twice would list it twice; add_closure tests contains first.
  explicit StateSet(size_t n) : dense_(n), sparse_(n) {}
  bool contains(uint32_t s) const { return sparse_[s] < size_ && dense_[sparse_[s]] == s; }
  void insert(uint32_t s) {
    sparse_[s] = static_cast<uint32_t>(size_);
    dense_[size_++] = s;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  uint32_t operator[](size_t k) const { return dense_[k]; }

 private:
  std::vector<uint32_t> dense_;
  std::vector<uint32_t> sparse_;
  size_t size_ = 0;
};

}  // namespace

// Shortcut lists plus the shared automaton. starts holds each fragment's first state; all
// fragments live in states, and their Class states index the shared classes list.
struct GlobSet::Program {
  bool match_all = false;
  std::vector<std::string> literals;       // whole texts, sorted
  std::vector<std::string> names;          // "**/name": last component, sorted
  std::vector<std::string> root_suffixes;  // "*suffix": texts without "/"
  std::vector<std::string> any_suffixes;   // "**/*suffix": last component
  std::vector<std::string> prefixes;       // "dir/**" as "dir/"

  std::vector<State> states;
  std::vector<CharClass> classes;
  std::vector<uint32_t> starts;

  // Files a resolved token sequence under a shortcut when it has one.
  bool add_shortcut(const std::vector<Token>& t) {
    const size_t n = t.size();
    if (n == 1 && t[0].kind == Tok::AnyAll) {
      match_all = true;
      return true;
    }
    if (auto lit = literal_text(t, 0, n, true)) {
      literals.push_back(std::move(*lit));
      return true;
    }
    if (n >= 1 && t[0].kind == Tok::Star) {
      if (auto lit = literal_text(t, 1, n, false)) {
        root_suffixes.push_back(std::move(*lit));
        return true;
      }
    }
    if (n >= 1 && t[0].kind == Tok::RecPrefix) {
      if (n >= 2 && t[1].kind == Tok::Star) {
        if (auto lit = literal_text(t, 2, n, false)) {
          any_suffixes.push_back(std::move(*lit));
          return true;
        }
      }
      if (auto lit = literal_text(t, 1, n, false)) {
        names.push_back(std::move(*lit));
        return true;
      }
    }
    if (n >= 2 && t[n - 1].kind == Tok::AnyAll && is_slash(t[n - 2])) {
      if (auto lit = literal_text(t, 0, n - 1, true)) {
        prefixes.push_back(std::move(*lit));
        return true;
      }
    }
    return false;
  }

  // Each token's states lead to the next token's first state. Star and AnyAll are a Split that
  // either enters a one-character state looping back to the Split or skips past it. Class indices
  // are shifted by class_offset because classes from all patterns share one list.
  void add_automaton(const std::vector<Token>& t, uint32_t class_offset) {
    auto at = [&] { return static_cast<uint32_t>(states.size()); };
    starts.push_back(at());
    for (const Token& tok : t) {
      const uint32_t s = at();
      switch (tok.kind) {
        case Tok::Char:
          states.push_back({Op::Char, tok.value, s + 1});
          break;
        case Tok::Question:
          states.push_back({Op::AnyButSlash, 0, s + 1});
          break;
        case Tok::Class:
          states.push_back({Op::Class, tok.value + class_offset, s + 1});
          break;
        case Tok::Star:
          states.push_back({Op::Split, s + 1, s + 2});
          states.push_back({Op::AnyButSlash, 0, s});
          break;
        case Tok::AnyAll:
          states.push_back({Op::Split, s + 1, s + 2});
          states.push_back({Op::Any, 0, s});
          break;
        case Tok::RecPrefix:
          // Either skip it, or loop over any characters and leave on a "/".
          states.push_back({Op::Split, s + 4, s + 1});
          states.push_back({Op::Split, s + 2, s + 3});
          states.push_back({Op::Any, 0, s + 1});
          states.push_back({Op::Char, '/', s + 4});
          break;
        case Tok::Stars:
          break;  // resolved before this point
      }
    }
    states.push_back({Op::Match, 0, 0});
  }

  // Adds `s` and every state reached from it without consuming a character.
  // Returns whether a final state was among them.
  bool add_closure(StateSet& set, uint32_t s, std::vector<uint32_t>& stack) const {
    // Uses an explicit stack rather than recursion. A state already in the set is skipped, which
    // keeps each state once per step.
    bool matched = false;
    stack.push_back(s);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (set.contains(x)) continue;
      set.insert(x);
      const State& st = states[x];
      if (st.op == Op::Split) {
        stack.push_back(st.out);
        stack.push_back(st.arg);
      } else if (st.op == Op::Match) {
        matched = true;
      }
    }
    return matched;
  }

  bool run_automaton(std::string_view text) const {
    // Empty when every expansion was filed as a shortcut.
    if (states.empty()) return false;
    StateSet current(states.size());
    StateSet next(states.size());
    std::vector<uint32_t> stack;
    bool matched = false;
    // This value is returned only for the empty text: a fragment that accepts nothing reaches
    // Match by closure from its start.
    for (uint32_t s : starts) matched |= add_closure(current, s, stack);
    size_t i = 0;
    while (i < text.size()) {
      // With no live state, no later character can lead to a match.
      if (current.size() == 0) return false;
      const uint32_t cp = decode_utf8(text, i);
      next.clear();
      // Only states reached by consuming the latest character count, so acceptance is recomputed
      // each step.
      matched = false;
      for (size_t k = 0; k < current.size(); ++k) {
        const State& st = states[current[k]];
        bool step = false;
        switch (st.op) {
          case Op::Char:
            step = cp == st.arg;
            break;
          case Op::AnyButSlash:
            step = cp != '/';
            break;
          case Op::Any:
            step = true;
            break;
          case Op::Class:
            step = classes[st.arg].matches(cp);
            break;
          case Op::Split:
          case Op::Match:
            break;
        }
        // Split and Match states consume nothing; they sit in current only as closure members and
        // step nowhere.
        if (step) matched |= add_closure(next, st.out, stack);
      }
      std::swap(current, next);
    }
    return matched;
  }
};

GlobSet::GlobSet() = default;
GlobSet::~GlobSet() = default;
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;

// Tests the shortcuts before the automaton. Root suffixes apply only to slash-free texts, while
// any-suffixes and names apply to the last component, which is the whole text when there is no
// slash. Example: "p/q_pb2.py" has last "q_pb2.py", which ends with "_pb2.py".
bool GlobSet::matches(std::string_view text) const {
  if (!program_) return false;
  const Program& p = *program_;
  if (p.match_all) return true;
  if (std::binary_search(p.literals.begin(), p.literals.end(), text)) return true;
  const size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (slash == std::string_view::npos) {
    for (const std::string& suffix : p.root_suffixes) {
      if (text.ends_with(suffix)) return true;
    }
  }
  for (const std::string& suffix : p.any_suffixes) {
    if (last.ends_with(suffix)) return true;
  }
  if (std::binary_search(p.names.begin(), p.names.end(), last)) return true;
  for (const std::string& prefix : p.prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return p.run_automaton(text);
}

std::expected<GlobSet, GlobSetError> compile_glob_set(const std::vector<std::string>& patterns) {
  auto program = std::make_unique<GlobSet::Program>();
  for (size_t index = 0; index < patterns.size(); ++index) {
    auto fail = [&](std::string message) {
      return std::unexpected(GlobSetError{index, std::move(message)});
    };
    auto parsed = parse_pattern(patterns[index]);
    if (!parsed) return fail(std::move(parsed.error()));
    auto expanded = expand(*parsed);
    if (!expanded) return fail(std::move(expanded.error()));
    // Every expansion of one pattern uses the same offset, since they share the pattern's classes.
    const auto class_offset = static_cast<uint32_t>(program->classes.size());
    bool uses_classes = false;
    for (const auto& raw : *expanded) {
      const std::vector<Token> tokens = resolve_stars(raw);
      if (program->add_shortcut(tokens)) continue;
      program->add_automaton(tokens, class_offset);
      uses_classes = true;
      // The bound is on the whole program after each fragment, so the error carries no index: each
      // pattern may be small and only their sum too large.
      if (program->states.size() > kMaxStates) {
        return std::unexpected(GlobSetError{std::nullopt, "pattern set is too large"});
      }
    }
    // The classes are appended only when some expansion reached the automaton; otherwise nothing
    // indexes them and the next pattern's offset stays unchanged.
    if (uses_classes) {
      for (CharClass& c : parsed->classes) program->classes.push_back(std::move(c));
    }
  }
  // matches looks up literals and names with binary_search, so these two lists are sorted once
  // here; the others are scanned.
  for (auto* list : {&program->literals, &program->names}) std::sort(list->begin(), list->end());
  GlobSet set;
  set.program_ = std::move(program);
  return set;
}

}  // namespace kelvon::python
