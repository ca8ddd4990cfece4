// Developer tool for checking the tokenizer against a reference.
//
//   tokenize_check_tool dump FILE      one token a line: KIND START END
//   tokenize_check_tool check FILE...  one line a file: "ok PATH" or
//                                      "error PATH START..END MESSAGE"
//   tokenize_check_tool bench N FILE...  tokenizes the files, held in
//                                      memory, N times and prints MB/s
//   tokenize_check_tool mutate N FILE...  tokenizes N random mutations of
//                                      each file (run it in a sanitizer
//                                      build) and checks the stream's shape
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "python/source_file.h"
#include "python/syntax/tokenizer.h"

namespace {

using kelvon::python::syntax::Tokenizer;
using kelvon::python::syntax::TokenKind;

// The names are matched to token kinds by position alone, so this table must list them in the same
// order as the TokenKind enumerators, and `kind` must be one of those listed.
const char* kind_name(TokenKind kind) {
  static constexpr const char* kNames[] = {
      "ENDMARKER",
      "NEWLINE",
      "INDENT",
      "DEDENT",
      "NAME",
      "NUMBER",
      "STRING",
      "FSTRING_START",
      "FSTRING_MIDDLE",
      "FSTRING_END",
      "TSTRING_START",
      "TSTRING_MIDDLE",
      "TSTRING_END",
      "LPAR",
      "RPAR",
      "LSQB",
      "RSQB",
      "LBRACE",
      "RBRACE",
      "COLON",
      "COMMA",
      "SEMI",
      "PLUS",
      "MINUS",
      "STAR",
      "SLASH",
      "VBAR",
      "AMPER",
      "LESS",
      "GREATER",
      "EQUAL",
      "DOT",
      "PERCENT",
      "EQEQUAL",
      "NOTEQUAL",
      "LESSEQUAL",
      "GREATEREQUAL",
      "TILDE",
      "CIRCUMFLEX",
      "LEFTSHIFT",
      "RIGHTSHIFT",
      "DOUBLESTAR",
      "PLUSEQUAL",
      "MINEQUAL",
      "STAREQUAL",
      "SLASHEQUAL",
      "PERCENTEQUAL",
      "AMPEREQUAL",
      "VBAREQUAL",
      "CIRCUMFLEXEQUAL",
      "LEFTSHIFTEQUAL",
      "RIGHTSHIFTEQUAL",
      "DOUBLESTAREQUAL",
      "DOUBLESLASH",
      "DOUBLESLASHEQUAL",
      "AT",
      "ATEQUAL",
      "RARROW",
      "ELLIPSIS",
      "COLONEQUAL",
      "EXCLAMATION",
  };
  return kNames[static_cast<int>(kind)];
}

// The read fails when read_source_file yields an empty result. On success the decoded text is
// moved into `out` and any previous contents are replaced.
bool read_file(const char* path, std::string& out) {
  auto file = kelvon::python::read_source_file(path);
  if (!file) return false;
  out = std::move(file->text);
  return true;
}

// Tokenizes `text` to the end; returns false on an error, left in `message`.
bool tokenize_all(std::string_view text, std::string& message, uint32_t& start, uint32_t& end,
                  size_t& count) {
  // `count` is only ever added to, never reset, so bench can total tokens across files and rounds.
  // The final EndOfFile token is counted, but a failing call is not: a stream of NAME, NEWLINE,
  // ENDMARKER adds 3.
  Tokenizer tokenizer(text);
  for (;;) {
    auto token = tokenizer.next();
    if (!token) {
      message = token.error().message;
      start = token.error().start;
      end = token.error().end;
      return false;
    }
    ++count;
    if (token->kind == TokenKind::EndOfFile) return true;
  }
}

// Exits with 2 when the file cannot be read. On a tokenizer error it exits with 1, after the
// tokens already printed plus one ERROR line. Otherwise it exits with 0, and the ENDMARKER line is
// printed before returning.
int dump(const char* path) {
  std::string text;
  if (!read_file(path, text)) return 2;
  Tokenizer tokenizer(text);
  for (;;) {
    auto token = tokenizer.next();
    if (!token) {
      std::printf("ERROR %u %u %s\n", token.error().start, token.error().end,
                  token.error().message.c_str());
      return 1;
    }
    std::printf("%s %u %u\n", kind_name(token->kind), token->start, token->end);
    if (token->kind == TokenKind::EndOfFile) return 0;
  }
}

// An unreadable file is reported but is not a failure; only tokenizer errors make the exit status
// 1.
int check(int count, char** paths) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    std::string text;
    if (!read_file(paths[i], text)) {
      std::printf("unreadable %s\n", paths[i]);
      continue;
    }
    std::string message;
    uint32_t start = 0, end = 0;
    size_t tokens = 0;
    if (tokenize_all(text, message, start, end, tokens)) {
      std::printf("ok %s\n", paths[i]);
    } else {
      ++failures;
      std::printf("error %s %u..%u %s\n", paths[i], start, end, message.c_str());
    }
  }
  // The exit status is 0 or 1, however many files failed.
  return failures > 0;
}

// Unreadable files are dropped silently, so `bytes` covers only the loaded texts. Reading happens
// before the clock starts. Files that fail still count their full size, even though tokenizing
// stopped early.
int bench(int rounds, int count, char** paths) {
  std::vector<std::string> texts;
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    std::string text;
    if (read_file(paths[i], text)) {
      bytes += text.size();
      texts.push_back(std::move(text));
    }
  }
  size_t tokens = 0, errors = 0;
  auto begin = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& text : texts) {
      std::string message;
      uint32_t start = 0, end = 0;
      if (!tokenize_all(text, message, start, end, tokens)) ++errors;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Megabytes here are 10^6 bytes. For example, 2 MB over 5 rounds in 0.5 s reports 10 MB and 20
  // MB/s.
  double megabytes = double(bytes) * rounds / 1e6;
  std::printf("%zu files, %.1f MB x %d rounds, %zu tokens, %zu errors: %.3f s, %.1f MB/s\n",
              texts.size(), double(bytes) / 1e6, rounds, tokens, errors, seconds,
              megabytes / seconds);
  return 0;
}

// Checks what every stream must satisfy: ranges inside the text, tokens in
// order, and an end (EndOfFile or an error) before the input could run out.
bool well_formed(std::string_view text) {
  Tokenizer tokenizer(text);
  uint32_t last_end = 0;
  // A bound on calls, so a tokenizer that never reaches an end is caught as a failure rather than
  // looping forever. For a 10-byte text up to 1041 tokens are allowed.
  for (size_t count = 0; count <= 4 * text.size() + 1000; ++count) {
    auto token = tokenizer.next();
    // An error also ends the stream; it passes only if its range is ordered and lies within the
    // text.
    if (!token) return token.error().start <= token.error().end && token.error().end <= text.size();
    // Starting before the previous end means overlapping or backward tokens. Zero-width tokens at
    // the same offset, such as consecutive dedents, pass because equality is allowed.
    if (token->start > token->end || token->end > text.size() || token->start < last_end)
      return false;
    last_end = token->end;
    if (token->kind == TokenKind::EndOfFile) return true;
  }
  return false;
}

int mutate(int rounds, int count, char** paths) {
  static constexpr const char* kFragments[] = {
      "f'",     "f\"",  "'''", "\"\"\"", "{",    "}",    "{{",           "}}",   "(",
      ")",      "[",    "]",   "\\",     "\\\n", "\n",   "\r",           "\r\n", "\t",
      "\f",     " ",    "#",   ":",      "!",    "=",    "0x",           "1_",   "0o",
      "1e",     ".",    "rb'", "t'",     "\\N{", "\xC3", "\xE2\x82\xAC", "\xFF", "    ",
      "\n    ", "\n\t",
  };
  // The fixed seed makes runs repeatable. One generator is shared by all files, so a reported
  // round reproduces only with the same file list in the same order.
  std::mt19937 random(12345);
  int failures = 0;
  size_t inputs = 0;
  for (int i = 0; i < count; ++i) {
    std::string original;
    // Unreadable and empty files are skipped and do not count as inputs.
    if (!read_file(paths[i], original) || original.empty()) continue;
    for (int r = 0; r < rounds; ++r) {
      std::string text = original;
      int edits = 1 + random() % 4;
      for (int e = 0; e < edits; ++e) {
        // `at` may equal the text's length. An insertion then appends, the erase and overwrite
        // cases do nothing, and truncation leaves the text unchanged.
        size_t at = random() % (text.size() + 1);
        switch (random() % 4) {
          case 0:
            text.insert(at, kFragments[random() % std::size(kFragments)]);
            break;
          case 1:
            // std::string::erase clamps the count to the end of the text, so erasing near the end
            // just removes what remains.
            if (at < text.size()) text.erase(at, 1 + random() % 8);
            break;
          case 2:
            // Any byte value can be written, including NUL and bytes that break UTF-8, which
            // exercises the constructor's up-front checks.
            if (at < text.size()) text[at] = static_cast<char>(random());
            break;
          default:
            text.resize(at);
            break;
        }
      }
      ++inputs;
      if (!well_formed(text)) {
        ++failures;
        std::printf("malformed stream from a mutation of %s (round %d)\n", paths[i], r);
      }
    }
  }
  std::printf("%zu inputs, %d malformed\n", inputs, failures);
  return failures > 0;
}

}  // namespace

// `check` needs no file arguments and returns 0 for none. A non-numeric N becomes 0 through atoi,
// giving zero rounds. Unknown commands or missing arguments print usage and return 2.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "dump") == 0) return dump(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return check(argc - 2, argv + 2);
  if (argc >= 3 && std::strcmp(argv[1], "bench") == 0)
    return bench(std::atoi(argv[2]), argc - 3, argv + 3);
  if (argc >= 3 && std::strcmp(argv[1], "mutate") == 0)
    return mutate(std::atoi(argv[2]), argc - 3, argv + 3);
  std::fprintf(stderr,
               "usage: tokenize_check_tool dump FILE | check FILE... | bench N FILE... | mutate N "
               "FILE...\n");
  return 2;
}
