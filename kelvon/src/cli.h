// The parsed command line: what the user asked for, with every path kept
// as the native argument bytes. Built once after parsing and owned by main
// for the whole run; it holds nothing of the parser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvon::cli {

// The change source of `impact` and `plan`. The parser lets exactly one of
// the three through for those commands.
struct ChangeSource {
  std::vector<std::filesystem::path> files{};  // in command-line order
  bool changed = false;
  std::optional<std::string> git_diff{};  // valid UTF-8

  friend bool operator==(const ChangeSource&, const ChangeSource&) = default;
};

struct CliCommand {
  struct Graph {
    bool json = false;
    bool all = false;
    bool debug = false;
    std::optional<std::filesystem::path> focus{};

    friend bool operator==(const Graph&, const Graph&) = default;
  };
  struct Impact {
    ChangeSource source{};
    bool json = false;
    bool all = false;

    friend bool operator==(const Impact&, const Impact&) = default;
  };
  struct Plan {
    ChangeSource source{};
    bool json = false;

    friend bool operator==(const Plan&, const Plan&) = default;
  };
  // The runner checks the combination of `affected`, `changed` and
  // `git_diff`; the parser only requires `--affected` to be present.
  struct Tests {
    std::vector<std::filesystem::path> affected{};  // every occurrence, in order
    bool changed = false;
    std::optional<std::string> git_diff{};
    bool json = false;

    friend bool operator==(const Tests&, const Tests&) = default;
  };
  struct Why {
    std::filesystem::path changed_file{};
    std::filesystem::path affected_file{};
    bool changed = false;  // never together with git_diff
    std::optional<std::string> git_diff{};
    bool json = false;

    friend bool operator==(const Why&, const Why&) = default;
  };

  using Variant = std::variant<Graph, Impact, Plan, Tests, Why>;
  Variant value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

struct Cli {
  std::optional<std::filesystem::path> root{};  // `--root`, wherever it stood
  CliCommand command;

  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace kelvon::cli
