/*
 * Builds the help screen and the usage line for CLI11 apps. usage_line lists, in order, the
 * required named options, a parenthesized choice between members of any non-default option group,
 * the positionals outside such a group, and `<COMMAND>` when named subcommands exist. make_help
 * puts the description, usage, command list, arguments, options and footer together. Arguments and
 * options share one left-column width so that their help texts line up. Helpers give each option
 * one of three forms: its required form for the usage line, its bracketed positional entry, or its
 * short and long option entry.
 */
#include "help_format.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kelvon::cli {
namespace {

using Entry = std::pair<std::string, std::string>;  // left column, help text

// An option that takes no value at all (maximum expected count 0) is a flag and gets no value
// name.
bool is_flag(const CLI::Option& option) { return option.get_expected_max() == 0; }

bool is_multiple(const CLI::Option& option) { return option.get_expected_max() > 1; }

// The value name comes from the type name; for type PATH, a minimum of 0 gives `[<PATH>...]`, a
// maximum above 1 gives `<PATH>...`, and otherwise it is `<PATH>`.
std::string value_form(const CLI::Option& option) {
  const std::string name = "<" + option.get_type_name() + ">";
  if (option.get_expected_min() == 0) return "[" + name + "...]";
  return is_multiple(option) ? name + "..." : name;
}

// The form of an argument where it must be given: `<FILE>...`,
// `--changed`, `--git-diff <BASE>`.
std::string required_form(const CLI::Option& option) {
  if (option.get_positional()) return value_form(option);
  // A named option is expected to have at least one long name, because front() is read without a
  // check.
  std::string text = "--" + option.get_lnames().front();
  if (!is_flag(option)) text += " " + value_form(option);
  return text;
}

std::string positional_entry(const CLI::Option& option) {
  const std::string name = option.get_type_name();
  // Required positionals use angle brackets and optional ones use square brackets, so an optional
  // repeating FILE reads `[FILE]...`.
  std::string text = option.get_required() ? "<" + name + ">" : "[" + name + "]";
  if (is_multiple(option)) text += "...";
  return text;
}

std::string option_entry(const CLI::Option& option) {
  // Options without a short name get four spaces, the width of `-x, `, so that every long name
  // starts in the same column.
  std::string text =
      option.get_snames().empty() ? "    " : "-" + option.get_snames().front() + ", ";
  text += "--" + option.get_lnames().front();
  if (!is_flag(option)) text += " " + value_form(option);
  return text;
}

std::vector<const CLI::App*> named_commands(const CLI::App& app) {
  // Only subcommands with a non-empty name count as commands; unnamed ones are skipped in both the
  // usage line and the Commands section.
  return app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

// Arguments in definition order, the help and version flags last.
std::vector<const CLI::Option*> arguments_in_order(const CLI::App& app) {
  std::vector<const CLI::Option*> ordered;
  for (const CLI::Option* option : app.get_options()) {
    // The help and version options are held back here and appended at the end; the null checks
    // skip apps that lack either flag.
    if (option != app.get_help_ptr() && option != app.get_version_ptr()) ordered.push_back(option);
  }
  if (app.get_help_ptr() != nullptr) ordered.push_back(app.get_help_ptr());
  if (app.get_version_ptr() != nullptr) ordered.push_back(app.get_version_ptr());
  return ordered;
}

// Members of a named group are alternatives of which one is required.
bool in_choice(const CLI::Option& option) { return option.get_group() != "Options"; }

// Help texts start two columns after the widest left entry. With width 10 and the entry `--all` (5
// characters), 10 - 5 + 2 = 7 spaces are added. The width must be at least each entry's size,
// which left_width guarantees.
void append_section(std::string& out, const char* heading, const std::vector<Entry>& entries,
                    size_t width) {
  // An empty list writes neither a heading nor a blank line.
  if (entries.empty()) return;
  out += "\n";
  out += heading;
  out += ":\n";
  for (const auto& [left, help] : entries) {
    out += "  " + left;
    if (!help.empty()) {
      out.append(width - left.size() + 2, ' ');
      out += help;
    }
    out += "\n";
  }
}

size_t left_width(const std::vector<Entry>& entries) {
  size_t width = 0;
  for (const auto& entry : entries) width = std::max(width, entry.first.size());
  return width;
}

}  // namespace

// Walks from the app up to the root and skips nameless apps, then reverses the names. A root
// `kelvon` with child `impact` gives `kelvon impact`.
std::string command_path(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
    if (!at->get_name().empty()) names.push_back(at->get_name());
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += " ";
    path += *name;
  }
  return path;
}

std::string usage_line(const CLI::App& app) {
  std::string usage = "Usage: " + command_path(app) + " [OPTIONS]";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_required() && !option->get_positional()) usage += " " + required_form(*option);
  }
  std::string choice;
  for (const CLI::Option* option : app.get_options()) {
    if (!in_choice(*option)) continue;
    // The first member opens ` (` and later ones join with ` | `, as in `(--changed | --git-diff
    // <BASE>)`.
    choice += choice.empty() ? " (" : " | ";
    choice += required_form(*option);
  }
  if (!choice.empty()) usage += choice + ")";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() && !in_choice(*option)) usage += " " + positional_entry(*option);
  }
  if (!named_commands(app).empty()) usage += " <COMMAND>";
  return usage;
}

// The name and mode arguments are not used, so every help request gets the same layout.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  std::string out = app->get_description() + "\n\n" + usage_line(*app) + "\n";

  std::vector<Entry> commands;
  for (const CLI::App* sub : named_commands(*app)) {
    commands.emplace_back(sub->get_name(), sub->get_description());
  }
  std::vector<Entry> positionals;
  std::vector<Entry> options;
  for (const CLI::Option* option : arguments_in_order(*app)) {
    if (option->get_positional()) {
      positionals.emplace_back(positional_entry(*option), option->get_description());
    } else {
      options.emplace_back(option_entry(*option), option->get_description());
    }
  }
  append_section(out, "Commands", commands, left_width(commands));
  // Commands are aligned on their own width, while Arguments and Options share the larger of their
  // two widths.
  const size_t width = std::max(left_width(positionals), left_width(options));
  append_section(out, "Arguments", positionals, width);
  append_section(out, "Options", options, width);

  const std::string footer = app->get_footer();
  // The footer, when set, follows a blank line and ends the help with a line feed.
  if (!footer.empty()) out += "\n" + footer + "\n";
  return out;
}

}  // namespace kelvon::cli
