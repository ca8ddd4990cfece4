#!/usr/bin/env python3
"""Checks that the answers are the same on the store, on the in-memory state
and on a store held by another open, over two repositories with history.

Usage: equal_answers.py BUILD [--dest DIR] [--only NAME] [--json OUT] [--build-only] [--walk]

BUILD is a build folder holding kelvon-core/equal_answers_tool. Two
repositories are built under DEST (default /tmp/kelvon-equal) and kept for
later runs (delete one to rebuild it):

  stdlib  the .py files of the reference interpreter's standard library
  gcsdk   the first 10,000 .py files of /tmp/kelvon-bench/gcsdk (else the
          reference interpreter's site-packages)

Each is a replayed history, written with git fast-import: an initial half of
the files, then 40 commits on main that add the rest in batches, append
imports of other modules, edit, delete and rename files; a branch feature-a
left unmerged, a branch feature-b merged into main, a branch config that
changes pyproject.toml, and two tags. Files CPython 3.13 rejects are in the
tree but excluded by pyproject.toml, and never touched.

Two scenarios per repository, each a working tree and a list of bases:
  main    main checked out with staged, unstaged, untracked, deleted and
          renamed changes; no base gives a configuration change
  config  config checked out with a few changes; the bases from before the
          pyproject.toml commit give a configuration change, the others not
  walk    (with --walk) the working tree stepped through main's history and
          across both feature branches, one small change at each step; the
          store is refreshed at every step (the tool opens it first and says
          how) and compared with the in-memory state for HEAD and HEAD~3
The tool prints one JSON line per base; this script prints a table and fails
when the tool reports a disagreement or an error.
"""

import argparse
import json
import keyword
import os
import random
import re
import shutil
import subprocess
import sys
import time

PYTHON_REF = os.environ.get("PYTHON_REF", "/work/shared/tools/python-ref")
GCSDK = "/tmp/kelvon-bench/gcsdk"
SLICE = 10000
MAIN_COMMITS = 40
ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")

# CPython's view of each file: the paths (relative, from stdin) it rejects.
REJECT_SCRIPT = r'''
import ast, sys, warnings
warnings.simplefilter("ignore")
sys.setrecursionlimit(50000)
for p in sys.stdin.buffer.read().split(b"\0"):
    if not p:
        continue
    with open(p, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
        if text.startswith("\ufeff"):
            text = text[1:]
        ast.parse(text)
    except Exception:
        sys.stdout.buffer.write(p + b"\n")
'''


class Failure(Exception):
    pass


def git(repo, *args, check=True, **kwargs):
    return subprocess.run(["git", "-C", repo, "-c", "core.autocrlf=false", *args], env=ENV,
                          check=check, stdout=subprocess.PIPE, **kwargs).stdout


def python_files(top, skip_dirs=("site-packages", "__pycache__")):
    found = []
    for folder, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in skip_dirs and not d.startswith("."))
        for name in files:
            full = os.path.join(folder, name)
            if name.endswith(".py") and os.path.isfile(full) and not os.path.islink(full):
                found.append(os.path.relpath(full, top).replace(os.sep, "/"))
    return sorted(found)


def rejected_files(top, paths):
    out = subprocess.run([PYTHON_REF, "3.13", "-c", REJECT_SCRIPT], cwd=top, check=True,
                         input=b"\0".join(p.encode() for p in paths), stdout=subprocess.PIPE)
    return sorted(set(out.stdout.decode().splitlines()))


def module_of(path):
    parts = path[:-3].split("/")
    if parts[-1] == "__init__":
        parts.pop()
    if not parts or not all(p.isidentifier() and not keyword.iskeyword(p) for p in parts):
        return None
    return ".".join(parts)


IMPORT_LINE = re.compile(rb"^\s*(?:from\s+([\w.]+)\s+import|import\s+([\w.]+))", re.M)


def popularity(files):
    """How often each path's module is named by an import line: a rough
    count of its importers, to pick files whose change reaches far."""
    by_module = {}
    for path in files:
        module = module_of(path)
        if module:
            by_module[module] = path
    counts = dict.fromkeys(files, 0)
    for content in files.values():
        for m in IMPORT_LINE.finditer(content):
            name = (m.group(1) or m.group(2)).decode()
            while name:
                if name in by_module:
                    counts[by_module[name]] += 1
                    break
                name = name.rpartition(".")[0]
    return sorted(files, key=lambda p: (-counts[p], p))


def pyproject(rejected, test_roots, extra=()):
    lines = ["[tool.kelvon]"]
    if test_roots:
        lines.append("test-roots = [%s]" % ", ".join(json.dumps(r) for r in test_roots))
    lines.append("exclude = [")
    lines += ["    %s," % json.dumps(p) for p in list(rejected) + list(extra)]
    lines += ["]", ""]
    return "\n".join(lines).encode()


class History:
    """A history replayed from a tree of files, written as a fast-import
    stream. Only the files in `mutable` are ever modified, deleted or
    renamed."""

    def __init__(self, source_files, rejected, seed, test_roots):
        self.test_roots = test_roots
        self.rng = random.Random(seed)
        self.rejected = set(rejected)
        self.contents = {}  # path -> bytes, every file ever added
        self.pending = []   # files not yet added
        self.stream = []
        self.mark = 0
        self.time = 946684800
        self.source_files = source_files
        self.rejected_list = rejected

    def data(self, content):
        self.stream.append(b"data %d\n" % len(content))
        self.stream.append(content)
        self.stream.append(b"\n")

    def commit(self, ref, message, tree, changes, parents=()):
        """Writes a commit on `ref` whose tree is `tree` after `changes`
        (path -> bytes or None for a deletion) are applied to it."""
        self.mark += 1
        self.time += 3600
        self.stream.append(b"commit %s\nmark :%d\n" % (ref.encode(), self.mark))
        stamp = b"%d +0000" % self.time
        self.stream.append(b"author equal <equal@example.invalid> " + stamp + b"\n")
        self.stream.append(b"committer equal <equal@example.invalid> " + stamp + b"\n")
        self.data(message.encode())
        for i, parent in enumerate(parents):
            self.stream.append(b"%s :%d\n" % (b"from" if i == 0 else b"merge", parent))
        for path, content in sorted(changes.items()):
            if content is None:
                self.stream.append(b"D %s\n" % path.encode())
                tree.pop(path, None)
            else:
                self.stream.append(b"M 100644 inline %s\n" % path.encode())
                self.data(content)
                tree[path] = content
        return self.mark

    def mutable(self, tree, reserved):
        return sorted(p for p in tree if p.endswith(".py") and p not in self.rejected
                      and p not in reserved)

    def importable(self, tree):
        return [m for m in (module_of(p) for p in tree if p not in self.rejected) if m]

    def random_changes(self, tree, tag, reserved, added=0, touched=6, removed=2, moved=2):
        rng = self.rng
        changes = {}
        for _ in range(added):
            if self.pending:
                path = self.pending.pop(0)
                changes[path] = self.source_files[path]
        candidates = self.mutable(tree, reserved)
        modules = self.importable(tree)
        picked = rng.sample(candidates, min(len(candidates), touched + removed + moved))
        for n, path in enumerate(picked):
            content = tree[path]
            if n < touched:
                roll = rng.random()
                previous = re.findall(rb"^import [\w.]+  # equal-\w+\n", content, re.M)
                if roll < 0.15 and previous:
                    content = content.replace(rng.choice(previous), b"", 1)
                elif roll < 0.7:
                    if not content.endswith(b"\n"):
                        content += b"\n"
                    content += b"import %s  # equal-%s\n" % (rng.choice(modules).encode(),
                                                             tag.encode())
                else:
                    if not content.endswith(b"\n"):
                        content += b"\n"
                    content += b"# edited in %s\n" % tag.encode()
                changes[path] = content
            elif n < touched + removed:
                changes[path] = None
            else:
                folder, name = path.rpartition("/")[0], path.rpartition("/")[2]
                if rng.random() < 0.3:
                    folders = sorted({p.rpartition("/")[0] for p in candidates})
                    folder = rng.choice(folders)
                target = (folder + "/" if folder else "") + name[:-3] + "_%s.py" % tag
                if target in tree or target in changes:
                    continue
                changes[path] = None
                changes[target] = content
        return changes

    def build(self, config_folder):
        rng = self.rng
        files = sorted(self.source_files)
        # A random half, so that every folder (a configured test root
        # among them) has files from the first commit on.
        head = set(rng.sample(files, len(files) // 2)) | self.rejected
        self.pending = [p for p in files if p not in head]
        rng.shuffle(self.pending)
        batch = len(self.pending) // 20 + 1

        main = {}
        initial = {p: self.source_files[p] for p in sorted(head)}
        initial["pyproject.toml"] = pyproject(self.rejected_list, self.test_roots)
        initial["README.txt"] = b"replayed history\n"
        marks = {}
        marks[0] = self.commit("refs/heads/main", "Initial tree", main, initial)
        # feature-b's files are its own: main never touches them, so the
        # merge is the union of both sides.
        reserved_b = set(rng.sample(self.mutable(main, set()), 6))
        tags = {}
        feature_b_changes = {}
        for i in range(1, MAIN_COMMITS + 1):
            tag = "m%d" % i
            if i == 28:
                marks[i] = self.commit("refs/heads/main", "Merge feature-b", main,
                                       feature_b_changes, parents=(marks[i - 1], fb_tip))
                continue
            changes = self.random_changes(main, tag, reserved_b,
                                          added=batch if i % 2 == 1 else 0)
            marks[i] = self.commit("refs/heads/main", "Main commit %d" % i, main, changes,
                                   parents=(marks[i - 1],))
            if i == 12:
                feature_a = dict(main)
                fa = marks[i]
                for j in range(1, 5):
                    changes = self.random_changes(feature_a, "fa%d" % j, reserved_b)
                    changes["feature_a_%d.py" % j] = b"import %s\n" % rng.choice(
                        self.importable(feature_a)).encode()
                    fa = self.commit("refs/heads/feature-a", "Feature A %d" % j, feature_a,
                                     changes, parents=(fa,))
            if i == 20:
                feature_b = dict(main)
                fb_tip = marks[i]
                for j in range(1, 4):
                    changes = {}
                    for path in sorted(reserved_b):
                        if path in feature_b and rng.random() < 0.5:
                            changes[path] = feature_b[path] + b"\nimport %s  # equal-fb%d\n" % (
                                rng.choice(self.importable(feature_b)).encode(), j)
                    if j == 2:
                        victim = sorted(reserved_b)[0]
                        changes[victim] = None
                    changes["feature_b_%d.py" % j] = b"import %s\n" % rng.choice(
                        self.importable(feature_b)).encode()
                    fb_tip = self.commit("refs/heads/feature-b", "Feature B %d" % j, feature_b,
                                         changes, parents=(fb_tip,))
                    feature_b_changes.update(changes)
            if i == 30:
                config = dict(main)
                c = marks[i]
                for j in range(1, 5):
                    changes = self.random_changes(config, "c%d" % j, reserved_b)
                    if j == 2:
                        changes["pyproject.toml"] = pyproject(self.rejected_list, self.test_roots,
                                                              [config_folder])
                    c = self.commit("refs/heads/config", "Config %d" % j, config, changes,
                                    parents=(c,))
                    if j == 2:
                        tags["config-change"] = c
            if i in (8, 25):
                tags["v1" if i == 8 else "v2"] = marks[i]
        for name, mark in sorted(tags.items()):
            self.stream.append(b"reset refs/tags/%s\nfrom :%d\n\n" % (name.encode(), mark))
        return b"".join(self.stream), main


def build_repository(repo, source_top, files, rejected, seed, config_folder, test_roots):
    if os.path.exists(os.path.join(repo, ".git", "equal-complete")):
        return
    shutil.rmtree(repo, ignore_errors=True)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    contents = {}
    for path in files:
        with open(os.path.join(source_top, path), "rb") as f:
            contents[path] = f.read()
    stream, _ = History(contents, rejected, seed, test_roots).build(config_folder)
    # glibc's heap trimming makes fast-import crawl on many small blobs.
    env = dict(ENV, MALLOC_TRIM_THRESHOLD_=str(1 << 30))
    subprocess.run(["git", "-C", repo, "fast-import", "--quiet"], input=stream, env=env,
                   check=True)
    git(repo, "checkout", "-q", "-f", "main")
    open(os.path.join(repo, ".git", "equal-complete"), "w").close()


def reset_tree(repo, branch):
    git(repo, "checkout", "-q", "-f", branch)
    git(repo, "reset", "-q", "--hard")
    git(repo, "clean", "-q", "-fdx")


def tracked_python(repo, rejected):
    listed = git(repo, "ls-files", "-z", "--", "*.py").decode().split("\0")
    return sorted(p for p in listed if p and p not in rejected)


def append(repo, path, text):
    with open(os.path.join(repo, path), "ab") as f:
        f.write(b"\n" + text.encode())


def main_changes(repo, rejected):
    """Staged, unstaged, untracked, deleted and renamed changes of popular
    files, and two changes that must not count: an excluded file and a text
    file."""
    files = tracked_python(repo, rejected)
    contents = {}
    for p in files:
        with open(os.path.join(repo, p), "rb") as f:
            contents[p] = f.read()
    ranked = [p for p in popularity(contents) if module_of(p)]
    top = ranked[:8]
    modules = [module_of(p) for p in ranked[20:40]]
    append(repo, top[0], "import %s\n" % modules[0])
    git(repo, "add", "--", top[0])                             # staged
    append(repo, top[1], "# unstaged edit\n")                  # unstaged
    with open(os.path.join(repo, "equal_untracked.py"), "w") as f:
        f.write("import %s\nimport %s\n" % (module_of(top[2]), modules[1]))
    os.makedirs(os.path.join(repo, "equal_new"), exist_ok=True)
    with open(os.path.join(repo, "equal_new", "test_equal_new.py"), "w") as f:
        f.write("import %s\nimport equal_untracked\n" % module_of(top[3]))
    git(repo, "rm", "-q", "--", top[4])                        # staged deletion
    os.remove(os.path.join(repo, top[5]))                      # unstaged deletion
    git(repo, "mv", top[6], top[6][:-3] + "_wtmv.py")          # staged rename
    target = top[7][:-3] + "_moved.py"                         # rename seen as D + A
    os.rename(os.path.join(repo, top[7]), os.path.join(repo, target))
    if rejected:
        append(repo, rejected[0], "# excluded edit\n")
    append(repo, "README.txt", "not Python\n")
    return top


def config_changes(repo, rejected):
    files = tracked_python(repo, rejected)
    append(repo, files[len(files) // 3], "# unstaged edit on config\n")
    os.remove(os.path.join(repo, files[len(files) // 2]))


def walk_changes(repo, rejected, rng):
    """One modified, one deleted and one untracked file."""
    files = tracked_python(repo, rejected)
    modules = [m for m in map(module_of, files) if m]
    edited, gone = rng.sample(files, 2)
    append(repo, edited, "import %s\n" % rng.choice(modules))
    os.remove(os.path.join(repo, gone))
    with open(os.path.join(repo, "walk_new.py"), "w") as f:
        f.write("import %s\n" % rng.choice(modules))


def walk_sequence():
    """main from its first commit to its last, stepping across to feature-a
    and feature-b on the way, so that some steps change many files."""
    steps = ["main~%d" % k for k in range(MAIN_COMMITS, 28, -1)] + ["feature-a"]
    steps += ["main~%d" % k for k in range(28, 12, -1)] + ["feature-b"]
    return steps + ["main~%d" % k for k in range(12, -1, -1)]


def rev(repo, name):
    return git(repo, "rev-parse", "--verify", name + "^{commit}").decode().strip()


def run_tool(tool, repo, bases, env, options=()):
    start = time.monotonic()
    proc = subprocess.run([tool, *options, repo, *bases], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    lines = [json.loads(l) for l in proc.stdout.decode().splitlines() if l.startswith("{")]
    return proc.returncode, lines, proc.stderr.decode(), elapsed


def print_table(title, lines):
    print(title)
    head = ("base", "cfg", "py", "rm", "chg", "dir", "trans", "tests", "plan", "why",
            "mods", "edges", "traces", "focus e/t", "unres", "store", "memory", "held", "agree")
    rows = [head]
    for l in lines:
        rows.append((l["base"][:22], "y" if l["configuration_changed"] else "",
                     l["python_changes"], l["removed_paths"], l["changed"], l["directly_affected"],
                     l["transitively_affected"], l["affected_tests"], l["plan_mode"],
                     "%d/%d" % (l["why_found"], l["why_pairs"]), l["modules"], l["edges"],
                     l["traces"], "%d/%d" % (l["focus_edges"], l["focus_traces"]),
                     l["unresolved"], "%.2f" % (l["store_ms"] / 1000),
                     "%.2f" % (l["memory_ms"] / 1000),
                     "-" if l["held_ms"] is None else "%.2f" % (l["held_ms"] / 1000),
                     "yes" if l["agree"] else "NO"))
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(head))]
    for r in rows:
        print("  " + "  ".join(str(v).rjust(w) for v, w in zip(r, widths)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--dest", default="/tmp/kelvon-equal")
    parser.add_argument("--only")
    parser.add_argument("--json")
    parser.add_argument("--build-only", action="store_true")
    parser.add_argument("--walk", action="store_true")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "kelvon-core", "equal_answers_tool"))
    if not args.build_only and not os.access(tool, os.X_OK):
        raise Failure("no tool at %s" % tool)
    os.makedirs(args.dest, exist_ok=True)
    cache = os.path.join(args.dest, "cache")
    env = dict(ENV, XDG_CACHE_HOME=cache)

    stdlib = subprocess.run([PYTHON_REF, "3.13", "-c",
                             "import sysconfig;print(sysconfig.get_paths()['stdlib'])"],
                            check=True, stdout=subprocess.PIPE).stdout.decode().strip()
    if os.path.isdir(GCSDK):
        second_top, second_files = GCSDK, python_files(GCSDK)[:SLICE]
        second_config = "googlecloudsdk/api_lib/compute"
        # Few of its files are tests by name; its command folders stand in.
        second_tests = ["surface/compute", "surface/container"]
    else:
        second_top = os.path.join(stdlib, "site-packages")
        second_files, second_config = python_files(second_top, ("__pycache__",)), "pip/_vendor"
        second_tests = []
    sources = [("stdlib", stdlib, python_files(stdlib), 1, "turtledemo", []),
               ("gcsdk", second_top, second_files, 2, second_config, second_tests)]

    failed = False
    report = []
    for name, top, files, seed, config_folder, test_roots in sources:
        if args.only and args.only != name:
            continue
        repo = os.path.join(args.dest, name)
        rejected_path = os.path.join(args.dest, name + ".rejected")
        if not os.path.exists(os.path.join(repo, ".git", "equal-complete")):
            rejected = rejected_files(top, files)
            with open(rejected_path, "w") as f:
                f.write("".join(p + "\n" for p in rejected))
            start = time.monotonic()
            build_repository(repo, top, files, rejected, seed, config_folder, test_roots)
            print("%s: built in %.1f s" % (name, time.monotonic() - start))
        with open(rejected_path) as f:
            rejected = f.read().splitlines()
        if args.build_only:
            continue
        commits = git(repo, "rev-list", "--all", "--count").decode().strip()
        reset_tree(repo, "main")
        tracked = len(tracked_python(repo, []))
        print("%s: %s, %s commits, %d .py files on main (%d excluded as rejected)" %
              (name, repo, commits, tracked, len(rejected)))

        main_bases = ["HEAD", "HEAD~1", "HEAD~2", "HEAD~5", "HEAD~10", "HEAD~20", "HEAD~35",
                      rev(repo, "main~%d" % MAIN_COMMITS), "feature-a", rev(repo, "feature-a~1"),
                      "feature-b", "config", "v1", "HEAD~12^2~1", rev(repo, "config~2")]
        config_bases = ["HEAD", "HEAD~1", "HEAD~2", "HEAD~3", "main", "feature-a", "feature-b",
                        "v1", "v2", rev(repo, "main~5"), rev(repo, "config-change")]
        for scenario, branch, bases, changes in (("main", "main", main_bases, main_changes),
                                                 ("config", "config", config_bases,
                                                  config_changes)):
            reset_tree(repo, branch)
            changes(repo, rejected)
            status = git(repo, "status", "--porcelain").decode().splitlines()
            code, lines, stderr, elapsed = run_tool(tool, repo, bases, env)
            print_table("%s/%s: %d status lines, %d bases, %.1f s" %
                        (name, scenario, len(status), len(bases), elapsed), lines)
            for l in lines:
                report.append(dict(l, repository=name, scenario=scenario))
            if code != 0 or len(lines) != len(bases) or not all(l["agree"] for l in lines):
                failed = True
                print("%s/%s: tool exited %d\n%s" % (name, scenario, code, stderr))
            if scenario == "config" and not any(l["configuration_changed"] for l in lines):
                failed = True
                print("%s/config: no base gave a configuration change" % name)
        if args.walk:
            rng = random.Random(seed)
            kinds, walked, start = {}, [], time.monotonic()
            for step in walk_sequence():
                reset_tree(repo, step)
                walk_changes(repo, rejected, rng)
                depth = int(git(repo, "rev-list", "--count", "HEAD").decode())
                bases = ["HEAD"] + (["HEAD~3"] if depth > 3 else [])
                code, lines, stderr, _ = run_tool(tool, repo, bases, env,
                                                  ["--open-first", "--no-held"])
                kind = lines[0]["open_kind"] if lines else "failed"
                kinds[kind] = kinds.get(kind, 0) + 1
                for l in lines:
                    walked.append(dict(l, step=step))
                    report.append(dict(l, repository=name, scenario="walk", step=step))
                if code != 0 or len(lines) != len(bases) or not all(l["agree"] for l in lines):
                    failed = True
                    print("%s/walk %s: tool exited %d\n%s" % (name, step, code, stderr))
            print("%s/walk: %d steps, %d answers compared, opens %s, %.1f s, %s" % (
                name, len(walk_sequence()), len(walked),
                ", ".join("%s %d" % kv for kv in sorted(kinds.items())),
                time.monotonic() - start,
                "all agree" if all(l["agree"] for l in walked) else "DISAGREEMENT"))
            print("  changed per answer %d..%d, affected per answer %d..%d" % (
                min(l["changed"] for l in walked), max(l["changed"] for l in walked),
                min(l["directly_affected"] + l["transitively_affected"] for l in walked),
                max(l["directly_affected"] + l["transitively_affected"] for l in walked)))
        reset_tree(repo, "main")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    print("verdict:", "DISAGREEMENT OR ERROR" if failed else "all answers equal")
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, subprocess.CalledProcessError) as e:
        print("equal_answers: %s" % e, file=sys.stderr)
        sys.exit(2)
