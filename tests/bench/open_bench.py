#!/usr/bin/env python3
"""Times opening a repository's index with BUILD/kelvon-core/open_index_tool.

Usage: open_bench.py BUILD REPO [--rounds N] [--pairs K] [--json OUT] [--git-only]

Each round, on a fresh index folder:
  first open          empty index folder, expects "rebuilt"
  no-change open      same folder again, expects "reused"     } K alternating
  Git commands alone  the commands a no-change open runs      } pairs
  one-file open       one file gains a line, expects "refreshed"
  ten-file open       ten files gain a line and are committed, expects "refreshed"
A figure and its baseline are always taken in the same round, next to each
other: this machine is too noisy for separate phases to compare.

REPO must be a clean Git work tree; it is left as it was found (contents,
modification times, HEAD), even when the run fails.
"""

import argparse
import fnmatch
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

try:
    import tomllib
except ImportError:  # Python < 3.11: only the exact-path exclusions are lost
    tomllib = None

TOOL = os.path.join("kelvon-core", "open_index_tool")
SUMMARY_KEYS = ("python_files", "modules", "import_edges", "tests",
                "unresolved_imports")
SKIPPED_DIRS = (".git", ".venv", "venv", ".tox", "__pycache__", ".mypy_cache",
                ".pytest_cache", ".ruff_cache")
MARK = b"x_kelvon_bench = 1\n"
GIT_ENV = dict(os.environ, GIT_OPTIONAL_LOCKS="0")


def git_alone_commands():
    ignored = ["ls-files", "--others", "--ignored", "--exclude-standard", "-z",
               "--", "*.py"]
    for name in SKIPPED_DIRS:
        ignored += [":(exclude,glob)%s/**" % name, ":(exclude,glob)**/%s/**" % name]
    return [
        ["rev-parse", "--show-toplevel"],
        ["config", "--type=bool", "--get", "core.ignorecase"],
        ["ls-files", "-v", "-z", "--", "*.py"],
        ["rev-parse", "--verify", "HEAD"],
        ["diff", "--name-status", "-z", "--find-renames", "HEAD", "--"],
        ["ls-files", "--others", "--exclude-standard", "-z", "--"],
        ignored,
    ]


class BenchError(Exception):
    pass


def git(repo, *args, env=None, ok=(0,)):
    r = subprocess.run(["git", "-C", repo] + list(args), capture_output=True,
                       env=env)
    if r.returncode not in ok:
        raise BenchError("git %s failed (%d):\n%s" % (
            " ".join(args), r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout


def quiet_git(repo, *args):
    # Our own commits and resets must not trigger gc or grow the reflog.
    return git(repo, "-c", "gc.auto=0", "-c", "core.logAllRefUpdates=false",
               "-c", "user.name=bench", "-c", "user.email=bench@example.invalid",
               "-c", "core.autocrlf=false", *args)


def time_git_alone(repo, commands):
    per = []
    start = time.perf_counter()
    for args in commands:
        t0 = time.perf_counter()
        # `config --get` of an unset key exits 1.
        git(repo, *args, env=GIT_ENV, ok=(0, 1) if args[0] == "config" else (0,))
        per.append((time.perf_counter() - t0) * 1e3)
    return (time.perf_counter() - start) * 1e3, per


class Tool:
    def __init__(self, path, repo):
        self.path, self.repo = path, repo

    def open(self, index_dir, expect, what):
        """Runs the tool once; returns its JSON with our wall time and RSS."""
        with tempfile.TemporaryFile() as err:
            start = time.perf_counter()
            try:
                p = subprocess.Popen([self.path, self.repo, index_dir],
                                     stdout=subprocess.PIPE, stderr=err)
            except OSError as e:
                raise BenchError("%s: cannot run %s: %s" % (what, self.path, e))
            out = p.stdout.read()
            p.stdout.close()
            # wait4 gives this child's own peak RSS, a check on the tool's.
            _, status, usage = os.wait4(p.pid, 0)
            wall = (time.perf_counter() - start) * 1e3
            p.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            stderr = err.read().decode(errors="replace")
        text = out.decode(errors="replace").strip()
        if p.returncode != 0:
            raise BenchError("%s: open_index_tool exited %d\nstdout: %s\nstderr: %s"
                             % (what, p.returncode, text, stderr))
        try:
            rec = json.loads(text.splitlines()[-1])
        except (ValueError, IndexError):
            raise BenchError("%s: open_index_tool printed no JSON line\nstdout: %s\n"
                             "stderr: %s" % (what, text, stderr))
        if rec.get("kind") not in expect:
            raise BenchError("%s: expected kind %s, got %r\nstdout: %s\nstderr: %s"
                             % (what, " or ".join(expect), rec.get("kind"), text,
                                stderr))
        rec["wall_ms"] = wall
        rec["child_maxrss_kib"] = usage.ru_maxrss
        return rec


def excluded_paths(repo):
    path = os.path.join(repo, "pyproject.toml")
    if tomllib is None or not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = tomllib.load(f)
    return data.get("tool", {}).get("kelvon", {}).get("exclude", [])


def is_excluded(rel, patterns):
    # An approximation of the configured patterns: it only has to keep the
    # edited files out of the excluded ones.
    return any(rel == p or rel.startswith(p.rstrip("/") + "/")
               or ("*" in p and fnmatch.fnmatch(rel, p)) for p in patterns)


def pick_files(repo, count):
    """Tracked, indexed .py files ending in a newline, spread over the tree."""
    names = sorted(os.fsdecode(n) for n in
                   git(repo, "ls-files", "-z", "--", "*.py").split(b"\0") if n)
    patterns = excluded_paths(repo)
    fit = []
    for rel in names:
        if is_excluded(rel, patterns):
            continue
        full = os.path.join(repo, rel)
        if os.path.islink(full) or os.path.getsize(full) == 0:
            continue
        with open(full, "rb") as f:
            f.seek(-1, os.SEEK_END)
            if f.read(1) == b"\n":
                fit.append(rel)
    if len(fit) < count:
        raise BenchError("%s: only %d .py files fit, %d needed" % (repo, len(fit), count))
    step = len(fit) / count
    return [fit[int(step * i + step / 2)] for i in range(count)]


def py_bytes(repo):
    names = git(repo, "ls-files", "--cached", "--others", "--exclude-standard",
                "-z", "--", "*.py").split(b"\0")
    total = 0
    for n in set(names):
        if n:
            full = os.path.join(os.fsencode(repo), n)
            if os.path.isfile(full) and not os.path.islink(full):
                total += os.path.getsize(full)
    return total


class Edits:
    """Appended lines, undone byte for byte with the original times."""

    def __init__(self, repo):
        self.repo, self.saved = repo, {}

    def append(self, rel):
        full = os.path.join(self.repo, rel)
        st = os.stat(full)
        with open(full, "rb") as f:
            self.saved[rel] = (f.read(), st.st_atime_ns, st.st_mtime_ns)
        with open(full, "ab") as f:
            f.write(MARK)

    def restore(self):
        for rel, (data, atime, mtime) in self.saved.items():
            full = os.path.join(self.repo, rel)
            with open(full, "wb") as f:
                f.write(data)
            os.utime(full, ns=(atime, mtime))
        touched = bool(self.saved)
        self.saved = {}
        if touched:
            # Restored times leave stale stat data in Git's index; refresh it
            # so the next round's Git commands start from the same state.
            subprocess.run(["git", "-C", self.repo, "update-index", "-q",
                            "--refresh"], capture_output=True)


def summary(rec):
    return {k: rec[k] for k in SUMMARY_KEYS if k in rec}


def check_same(rec, base, what):
    if summary(rec) != summary(base):
        raise BenchError("%s: summary %s differs from the first open's %s"
                         % (what, summary(rec), summary(base)))


def run_round(n, tool, repo, head, commands, one_file, ten_files, pairs, tmp):
    edits = Edits(repo)
    r = {"round": n, "no_change": [], "git_alone": [], "git_alone_each": []}
    index_dir = tempfile.mkdtemp(prefix="kelvon-open-bench-", dir=tmp)
    staged = False
    try:
        first = tool.open(index_dir, ["rebuilt"], "first open")
        r["first"] = first
        for i in range(pairs):
            # Alternate which of the pair goes first, so neither always
            # inherits the other's warm caches.
            order = ("open", "git") if (n + i) % 2 == 0 else ("git", "open")
            for what in order:
                if what == "open":
                    rec = tool.open(index_dir, ["reused"], "no-change open")
                    check_same(rec, first, "no-change open")
                    r["no_change"].append(rec)
                else:
                    total, each = time_git_alone(repo, commands)
                    r["git_alone"].append(total)
                    r["git_alone_each"].append(each)

        edits.append(one_file)
        rec = tool.open(index_dir, ["refreshed"], "one-file open")
        check_same(rec, first, "one-file open")
        r["one_file"] = rec
        edits.restore()
        rec = tool.open(index_dir, ["refreshed", "reused"], "resync after one-file")
        check_same(rec, first, "resync after one-file")

        for rel in ten_files:
            edits.append(rel)
        staged = True
        quiet_git(repo, "add", "--", *ten_files)
        quiet_git(repo, "commit", "-q", "--no-verify", "-m", "bench: ten files")
        rec = tool.open(index_dir, ["refreshed"], "ten-file commit open")
        check_same(rec, first, "ten-file commit open")
        r["ten_file"] = rec
        quiet_git(repo, "reset", "-q", "--hard", head)
        staged = False
        edits.restore()
        rec = tool.open(index_dir, ["refreshed", "reused"], "resync after ten-file")
        check_same(rec, first, "resync after ten-file")
    finally:
        if staged:
            quiet_git(repo, "reset", "-q", "--hard", head)
        edits.restore()
        shutil.rmtree(index_dir, ignore_errors=True)
    return r


def git_only(repo, commands, runs, json_out):
    try:
        samples = [time_git_alone(repo, commands) for _ in range(runs)]
    except BenchError as e:
        sys.exit("open_bench: %s" % e)
    totals = [t for t, _ in samples]
    print("Git commands alone over %d runs (ms): min %.1f, median %.1f, max %.1f"
          % ((runs,) + stats(totals)))
    each = list(zip(*(e for _, e in samples)))
    print("median per command (ms): "
          + ", ".join("%.1f" % statistics.median(c) for c in each))
    if json_out:
        with open(json_out, "w") as f:
            json.dump({"repo": repo, "git_commands": commands,
                       "git_alone": totals, "git_alone_each": [e for _, e in samples]},
                      f, indent=1)
            f.write("\n")


def stats(values):
    return min(values), statistics.median(values), max(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", help="build folder holding kelvon-core/open_index_tool")
    ap.add_argument("repo", help="a clean Git work tree")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--pairs", type=int, default=3,
                    help="no-change opens and Git sequences per round (default 3)")
    ap.add_argument("--json", metavar="OUT", help="write the raw figures here")
    ap.add_argument("--rss-bar-mb", type=float,
                    help="first-open peak RSS bar, MB (default 500 for a repository "
                         "named gcsdk7, else 100)")
    ap.add_argument("--tmp", help="where the index folders go (default: system temp)")
    ap.add_argument("--git-only", action="store_true",
                    help="time only the Git commands, rounds x pairs times; no tool needed")
    args = ap.parse_args()
    if args.rounds < 1 or args.pairs < 1:
        ap.error("--rounds and --pairs must be at least 1")

    tool_path = os.path.join(args.build, TOOL)
    if not args.git_only and not os.access(tool_path, os.X_OK):
        sys.exit("open_bench: %s is not an executable" % tool_path)
    repo = os.path.realpath(args.repo)
    try:
        toplevel = git(repo, "rev-parse", "--show-toplevel").decode().strip()
        if os.path.realpath(toplevel) != repo:
            raise BenchError("%s is not the top of its work tree (%s)" % (repo, toplevel))
        if git(repo, "status", "--porcelain", "--untracked-files=all"):
            raise BenchError("%s has uncommitted changes; the run commits and "
                             "resets, so it needs a clean tree" % repo)
        head = git(repo, "rev-parse", "--verify", "HEAD").decode().strip()
        files = pick_files(repo, 11)
        one_file, ten_files = files[5], files[:5] + files[6:]
        total_bytes = py_bytes(repo)
    except BenchError as e:
        sys.exit("open_bench: %s" % e)

    rss_bar = args.rss_bar_mb or (500.0 if os.path.basename(repo) == "gcsdk7" else 100.0)
    strict_rss = os.path.basename(repo) == "gcsdk7" and args.rss_bar_mb is None
    commands = git_alone_commands()
    tool = Tool(tool_path, repo)
    print("repository %s: %.1f MB of .py files (%d bytes), HEAD %s"
          % (repo, total_bytes / 1e6, total_bytes, head[:12]))
    print("one-file edit: %s" % one_file)
    time_git_alone(repo, commands)  # warm the page cache for round 1
    if args.git_only:
        return git_only(repo, commands, args.rounds * args.pairs, args.json)

    rounds = []
    try:
        for n in range(args.rounds):
            r = run_round(n, tool, repo, head, commands, one_file, ten_files,
                          args.pairs, args.tmp)
            rounds.append(r)
            print("round %d: first %.0f ms, no-change %.1f ms, git alone %.1f ms, "
                  "one-file %.1f ms, ten-file %.1f ms"
                  % (n + 1, r["first"]["wall_ms"],
                     statistics.median(x["wall_ms"] for x in r["no_change"]),
                     statistics.median(r["git_alone"]), r["one_file"]["wall_ms"],
                     r["ten_file"]["wall_ms"]), flush=True)
    except BenchError as e:
        sys.exit("open_bench: %s" % e)
    finally:
        if git(repo, "status", "--porcelain", "--untracked-files=all") or \
                git(repo, "rev-parse", "HEAD").decode().strip() != head:
            print("open_bench: WARNING: %s is not as it was found" % repo,
                  file=sys.stderr)

    def col(get):
        return [get(r) for r in rounds]

    def flat(get):
        return [v for r in rounds for v in get(r)]

    no_change = flat(lambda r: [x["wall_ms"] for x in r["no_change"]])
    figures = [
        ("first open, wall (ms)", col(lambda r: r["first"]["wall_ms"])),
        ("first open, tool ms", col(lambda r: r["first"]["ms"])),
        ("first open, peak RSS (MiB)", col(lambda r: r["first"]["peak_rss_kib"] / 1024)),
        ("no-change open, wall (ms)", no_change),
        ("no-change open, tool ms", flat(lambda r: [x["ms"] for x in r["no_change"]])),
        ("Git commands alone (ms)", flat(lambda r: r["git_alone"])),
        ("one-file open, wall (ms)", col(lambda r: r["one_file"]["wall_ms"])),
        ("one-file open, tool ms", col(lambda r: r["one_file"]["ms"])),
        ("ten-file commit open, wall (ms)", col(lambda r: r["ten_file"]["wall_ms"])),
        ("ten-file commit open, tool ms", col(lambda r: r["ten_file"]["ms"])),
    ]
    print("\n%-34s %10s %10s %10s" % ("figure", "min", "median", "max"))
    for name, values in figures:
        print("%-34s %10.1f %10.1f %10.1f" % ((name,) + stats(values)))
    each = list(zip(*flat(lambda r: r["git_alone_each"])))
    print("Git commands alone, median per command (ms): "
          + ", ".join("%.1f" % statistics.median(c) for c in each))

    # Ratios pair each figure with the baseline of its own round.
    ratio = col(lambda r: statistics.median(x["wall_ms"] for x in r["no_change"])
                / statistics.median(r["git_alone"]))
    extra = col(lambda r: r["one_file"]["wall_ms"]
                - statistics.median(x["wall_ms"] for x in r["no_change"]))
    extra_tool = col(lambda r: r["one_file"]["ms"]
                     - statistics.median(x["ms"] for x in r["no_change"]))
    rss_mb = col(lambda r: r["first"]["peak_rss_kib"] * 1024 / 1e6)
    per_mb = col(lambda r: r["first"]["wall_ms"] / (total_bytes / 1e6))
    per_mb_tool = col(lambda r: r["first"]["ms"] / (total_bytes / 1e6))

    def bar(ok):
        return "ok" if ok else "OVER"

    m = statistics.median
    print("\nbars (median over rounds of the per-round figure):")
    print("  no-change open / Git commands alone: %.2fx (min %.2f, max %.2f)  "
          "bar <= 1.5x: %s" % (m(ratio), min(ratio), max(ratio), bar(m(ratio) <= 1.5)))
    print("  one-file open - no-change open: %.1f ms wall, %.1f ms tool "
          "(min %.1f, max %.1f)  bar <= 20 ms: %s"
          % (m(extra), m(extra_tool), min(extra), max(extra), bar(m(extra) <= 20)))
    rss_ok = max(rss_mb) < rss_bar if strict_rss else max(rss_mb) <= rss_bar
    print("  first-open peak RSS: max %.1f MB (%.1f MiB)  bar %s %.0f MB: %s"
          % (max(rss_mb), max(rss_mb) * 1e6 / 2**20, "<" if strict_rss else "<=",
             rss_bar, bar(rss_ok)))
    print("  first-open time per MB of .py: %.2f ms/MB wall, %.2f ms/MB tool"
          % (m(per_mb), m(per_mb_tool)))
    print("  python_files indexed: %s" % rounds[0]["first"].get("python_files"))

    if args.json:
        out = {"repo": repo, "head": head, "py_bytes": total_bytes,
               "one_file": one_file, "ten_files": ten_files,
               "git_commands": commands, "rounds": rounds,
               "ratios": {"no_change_over_git": ratio, "one_file_minus_no_change_ms": extra,
                          "one_file_minus_no_change_tool_ms": extra_tool,
                          "first_open_peak_rss_mb": rss_mb,
                          "first_open_ms_per_mb": per_mb}}
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
