// The change sets of a long generated history against what Git itself
// prints for the same merge bases, read back by a parser of this test's
// own. The history (2,400 commits on three branches with a merge, adds,
// edits, deletions and renames of Python, text and configuration files)
// is written as one fast-import stream, so building it takes well under a
// second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "git/child_process.h"
#include "git/git_changes.h"
#include "testing/git_repo.h"
#include "testing/temp_tree.h"

namespace kelvon::git {
namespace {

namespace fs = std::filesystem;
using testing::TempGitRepo;

constexpr int COMMITS = 2400;
constexpr int FEATURE_FORK = 400;
constexpr int TOPIC_FORK = 1100;
constexpr int FEATURE_MERGE = 1500;

// A file's text: the file it began as (kept through renames) and its edit.
struct Content {
  int file = 0;
  int version = 0;
  friend bool operator==(const Content&, const Content&) = default;
};

// One branch of the model: every file's path and its content.
struct Branch {
  std::string ref;
  std::map<std::string, Content> files;
  int tip = 0;  // mark of the last commit, 0 before the first
};

std::string quoted(const std::string& path) { return '"' + path + '"'; }

// Ten lines that identify the file, and one for its version: an edit
// changes a tenth of the text, so edited renames are still found.
std::string file_text(Content content) {
  std::string text;
  for (int line = 0; line < 10; ++line) {
    text += "# line " + std::to_string(line) + " of file " + std::to_string(content.file) + "\n";
  }
  text += "VERSION = " + std::to_string(content.version) + "\n";
  return text;
}

void data(std::ostringstream& out, const std::string& text) {
  out << "data " << text.size() << "\n" << text << "\n";
}

class HistoryWriter {
 public:
  std::string write() {
    Branch trunk{"refs/heads/main", {}, 0};
    Branch feature{"refs/heads/feature", {}, 0};
    Branch topic{"refs/heads/topic", {}, 0};
    for (int n = 1; n <= COMMITS; ++n) {
      Branch* branch = &trunk;
      const uint32_t pick = next(10);
      if (n > FEATURE_FORK && pick < 2) branch = &feature;
      if (n > TOPIC_FORK && pick == 2) branch = &topic;
      if (n == FEATURE_FORK) feature = fork(trunk, "refs/heads/feature");
      if (n == TOPIC_FORK) topic = fork(trunk, "refs/heads/topic");
      if (n == FEATURE_MERGE) {
        merge_commit(trunk, feature, n);
        continue;
      }
      commit(*branch, n);
      if (n == 1800) out_ << "reset refs/tags/v1\nfrom :" << n << "\n\n";
    }
    return out_.str();
  }

 private:
  uint32_t next(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }

  std::string new_path() {
    static const char* const FOLDERS[] = {"",      "pkg/",         "pkg/sub/",    "lib/",
                                          "docs/", "tools/x/",     "with space/", "\xc3\xbcn/",
                                          "venv/", "pkg/sub/deep/"};
    static const char* const SUFFIXES[] = {".py",  ".py", ".py", ".py",
                                           ".txt", ".md", ".PY", ".pyi"};
    const std::string folder = FOLDERS[next(std::size(FOLDERS))];
    const uint32_t which = next(40);
    if (which == 0) return folder + "pyproject.toml";
    if (which == 1) return folder + ".py";
    return folder + "f" + std::to_string(serial_++) + SUFFIXES[next(std::size(SUFFIXES))];
  }

  std::string existing_path(const Branch& branch) {
    auto it = branch.files.begin();
    std::advance(it, next(static_cast<uint32_t>(branch.files.size())));
    return it->first;
  }

  Branch fork(const Branch& from, const char* ref) {
    Branch branch = from;
    branch.ref = ref;
    return branch;
  }

  void header(Branch& branch, int mark) {
    out_ << "commit " << branch.ref << "\nmark :" << mark << "\n"
         << "committer Kelvon Test <test@kelvon.invalid> " << (1700000000 + mark * 60)
         << " +0000\n";
    data(out_, "commit " + std::to_string(mark));
    if (branch.tip != 0) out_ << "from :" << branch.tip << "\n";
  }

  // A new file, or an edit of one (keeping what it began as).
  void put(Branch& branch, const std::string& path) {
    Content& content = branch.files[path];
    if (content.file == 0) content.file = ++files_;
    content.version = ++versions_;
    out_ << "M 100644 inline " << quoted(path) << "\n";
    data(out_, file_text(content));
  }

  void commit(Branch& branch, int mark) {
    header(branch, mark);
    const uint32_t operations = 1 + next(4);
    for (uint32_t i = 0; i < operations; ++i) {
      const uint32_t kind = branch.files.size() < 30 ? 0 : next(10);
      if (kind <= 2) {  // a new file
        const std::string path = new_path();
        if (!branch.files.contains(path)) put(branch, path);
      } else if (kind <= 5) {  // an edit
        put(branch, existing_path(branch));
      } else if (kind <= 6) {  // a deletion
        const std::string path = existing_path(branch);
        branch.files.erase(path);
        out_ << "D " << quoted(path) << "\n";
      } else if (kind <= 8) {  // a rename, sometimes edited too
        const std::string from = existing_path(branch);
        const std::string to = next(3) == 0 ? new_path() : rename_in_place(from);
        if (branch.files.contains(to)) continue;
        branch.files[to] = branch.files[from];
        branch.files.erase(from);
        out_ << "R " << quoted(from) << " " << quoted(to) << "\n";
        if (next(2) == 0) put(branch, to);
      } else {  // the configuration
        put(branch, "pyproject.toml");
      }
    }
    out_ << "\n";
    branch.tip = mark;
  }

  // The same folder and a new name, the extension now and then changed.
  std::string rename_in_place(const std::string& from) {
    const std::size_t slash = from.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : from.substr(0, slash + 1);
    static const char* const SUFFIXES[] = {".py", ".py", ".txt"};
    return folder + "r" + std::to_string(serial_++) + SUFFIXES[next(std::size(SUFFIXES))];
  }

  // The merged tree is the trunk's with the feature's files laid over it.
  void merge_commit(Branch& trunk, Branch& feature, int mark) {
    header(trunk, mark);
    out_ << "merge :" << feature.tip << "\n";
    for (const auto& [path, content] : feature.files) {
      auto found = trunk.files.find(path);
      if (found == trunk.files.end() || found->second != content) {
        trunk.files[path] = content;
        out_ << "M 100644 inline " << quoted(path) << "\n";
        data(out_, file_text(content));
      }
    }
    out_ << "\n";
    trunk.tip = mark;
  }

  std::mt19937 random_{20240601};
  std::ostringstream out_;
  int serial_ = 0;
  int files_ = 0;
  int versions_ = 0;
};

// One change as this test reads Git's output: kind letter, old path, path.
using Row = std::tuple<char, std::optional<std::string>, std::string>;

std::vector<std::string> nul_fields(const std::string& bytes) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    fields.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

enum class Class { Python, Configuration, Other };

Class class_of(const std::string& path) {
  if (path == "pyproject.toml") return Class::Configuration;
  return fs::path(path).extension() == ".py" ? Class::Python : Class::Other;
}

// Git's diff and untracked listing, classified, split, sorted and
// deduplicated: the change set as the behaviour is described, written
// without the code under test.
std::pair<std::vector<Row>, std::vector<Row>> expected_changes(const std::string& diff,
                                                               const std::string& untracked) {
  std::vector<Row> rows;
  const std::vector<std::string> fields = nul_fields(diff);
  for (std::size_t i = 0; i < fields.size();) {
    const char letter = fields[i++].at(0);
    if (letter == 'R') {
      rows.emplace_back('R', fields.at(i), fields.at(i + 1));
      i += 2;
    } else if (letter == 'C') {
      rows.emplace_back('A', std::nullopt, fields.at(i + 1));
      i += 2;
    } else {
      rows.emplace_back(letter == 'A' || letter == 'D' ? letter : 'M', std::nullopt,
                        fields.at(i++));
    }
  }
  for (const std::string& path : nul_fields(untracked)) {
    if (!path.empty()) rows.emplace_back('A', std::nullopt, path);
  }

  std::vector<Row> python;
  std::vector<Row> configuration;
  const auto place = [&](Row row) {
    switch (class_of(std::get<2>(row))) {
      case Class::Python:
        python.push_back(std::move(row));
        break;
      case Class::Configuration:
        configuration.push_back(std::move(row));
        break;
      case Class::Other:
        break;
    }
  };
  for (Row& row : rows) {
    const auto& [kind, previous, path] = row;
    if (kind == 'R' && class_of(*previous) != class_of(path)) {
      Row gone{'D', std::nullopt, *previous};
      if (class_of(*previous) == Class::Python) python.push_back(gone);
      if (class_of(*previous) == Class::Configuration) configuration.push_back(gone);
      place(Row{'A', std::nullopt, path});
    } else {
      place(row);
    }
  }
  for (std::vector<Row>* list : {&python, &configuration}) {
    std::stable_sort(list->begin(), list->end(), [](const Row& a, const Row& b) {
      const auto key = [](const Row& row) {
        return std::pair(std::get<1>(row).value_or(""), std::get<2>(row));
      };
      return key(a) < key(b);
    });
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return {python, configuration};
}

std::vector<Row> rows_of(const std::vector<GitChange>& changes) {
  static constexpr char LETTERS[] = {'A', 'M', 'D', 'R'};
  std::vector<Row> rows;
  for (const GitChange& change : changes) {
    std::optional<std::string> previous;
    if (change.previous_path) previous = change.previous_path->native();
    rows.emplace_back(LETTERS[static_cast<int>(change.kind)], previous, change.path.native());
  }
  return rows;
}

std::map<int, std::string> read_marks(const fs::path& file) {
  std::map<int, std::string> marks;
  std::ifstream in(file);
  std::string mark;
  std::string id;
  while (in >> mark >> id) marks[std::stoi(mark.substr(1))] = id;
  return marks;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(GitHistory, ChangeSetsAgreeWithGitsOwnOutput) {
  TempGitRepo repo("kelvon-git-history");
  testing::TempTree scratch("kelvon-git-stream");
  const fs::path stream = scratch.write("stream", HistoryWriter().write());
  const fs::path marks_file = scratch.path("marks");
  // glibc hands the top of the heap back after each blob unless told not
  // to; where that system call is slow (some virtual machines) the import
  // took 20 s instead of half a second.
  auto imported = run_child_process(
      "sh",
      {"-c", "exec git -C \"$0\" fast-import --quiet --export-marks=\"$1\" < \"$2\"",
       repo.root().string(), marks_file.string(), stream.string()},
      {{"MALLOC_TRIM_THRESHOLD_", "268435456"}});
  ASSERT_TRUE(imported && imported->succeeded()) << (imported ? imported->standard_error : "");
  repo.git({"reset", "-q", "--hard", "main"});
  // Files written in the second the index was written are racily clean:
  // every diff would read them all again. Dated back, they are clean.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& path : nul_fields(repo.git({"ls-files", "-z"}))) {
    std::error_code error;
    fs::last_write_time(repo.path(path), an_hour_ago, error);
    ASSERT_FALSE(error) << path;
  }
  repo.git({"update-index", "-q", "--refresh"});
  const std::map<int, std::string> marks = read_marks(marks_file);
  ASSERT_EQ(marks.size(), static_cast<std::size_t>(COMMITS));

  // Work on top of main: edits staged and not, deletions, renames within
  // and out of Python, untracked and ignored files.
  std::vector<std::string> python_files;
  for (const std::string& path : nul_fields(repo.git({"ls-files", "-z", "--", "*.py"}))) {
    if (class_of(path) == Class::Python) python_files.push_back(path);
  }
  ASSERT_GE(python_files.size(), 12u);
  repo.write(python_files[0], "EDITED = 1\n");
  repo.write(python_files[1], "EDITED = 2\n");
  repo.git({"add", "--", python_files[1]});
  repo.write(python_files[2], "EDITED = 3\n");
  repo.git({"add", "--", python_files[2]});
  repo.write(python_files[2], "EDITED = 4\n");
  repo.remove(python_files[3]);
  repo.git({"rm", "-q", "--", python_files[4]});
  repo.git({"mv", "--", python_files[5], "moved_here.py"});
  repo.git({"mv", "--", python_files[6], "moved_out.txt"});
  repo.write("pyproject.toml", "[project]\nname = \"history\"\n");
  repo.write("fresh/new_one.py", "NEW = 1\n");
  repo.write("fresh/new_two.py", "NEW = 2\n");
  repo.write("fresh/notes.md", "notes\n");
  repo.write(".gitignore", "ignored_*.py\n");
  repo.write("ignored_one.py", "IGNORED = 1\n");

  const std::vector<std::string> bases = {
      "HEAD",        "HEAD~1",       "HEAD~7",       "HEAD~100",     "HEAD~900",
      "main~1200",   "feature",      "feature~3",    "topic",        "topic~20",
      "v1",          marks.at(1),    marks.at(50),   marks.at(333),  marks.at(FEATURE_FORK),
      marks.at(777), marks.at(1234), marks.at(1600), marks.at(2000), marks.at(COMMITS),
  };
  std::set<std::string> merge_bases;
  bool saw_rename = false;
  bool saw_configuration = false;
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    auto set = collect_git_changes(repo.root(), base);
    ASSERT_TRUE(set.has_value()) << display_git_error(set.error());

    const std::string merge_base = trimmed(repo.git({"merge-base", base, "HEAD"}));
    EXPECT_EQ(set->merge_base, merge_base);
    merge_bases.insert(merge_base);
    const auto [python, configuration] = expected_changes(
        repo.git({"diff", "--name-status", "-z", "--find-renames", merge_base, "--"}),
        repo.git({"ls-files", "--others", "--exclude-standard", "-z", "--"}));
    EXPECT_EQ(rows_of(set->python_changes), python);
    EXPECT_EQ(rows_of(set->configuration_changes), configuration);
    for (const Row& row : python) saw_rename = saw_rename || std::get<0>(row) == 'R';
    saw_configuration = saw_configuration || !configuration.empty();
  }
  // The history is rich enough to mean something.
  EXPECT_GE(merge_bases.size(), 15u);
  EXPECT_TRUE(saw_rename);
  EXPECT_TRUE(saw_configuration);
}

}  // namespace
}  // namespace kelvon::git
