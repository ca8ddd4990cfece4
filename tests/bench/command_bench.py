#!/usr/bin/env python3
"""Times the kelvon binary's commands on a large Git repository.

Usage: command_bench.py BUILD REPO [--rounds N] [--pairs K] [--edit PATH] [--json OUT]

Each round, next to its baseline (this machine is too noisy for separate
phases to compare):
  cold graph --json   fresh cache folder; peak RSS too     } alternating with
  ast.parse           CPython 3.13 over the same files     } one parse round
  warm graph --json   the store the cold run left
  warm impact --changed --json, nothing changed   } K alternating pairs with
  the Git commands that run makes, alone          } those commands
  the same after one widely imported file gains a line (the first run after
  the edit, so it refreshes the store too), against the Git commands alone
  on the edited tree
The Git commands are read from a traced run of the binary itself.

REPO must be a clean Git work tree; it is left as it was found.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open_bench import BenchError, Edits, git, py_bytes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
THROUGHPUT = os.path.join(HERE, "..", "conformance", "ast_throughput.py")
PYTHON_REF = os.environ.get("PYTHON_REF", os.path.join(HERE, "..", "..", "..", "shared",
                                                       "tools", "python-ref"))
GIT_ENV = dict(os.environ, GIT_OPTIONAL_LOCKS="0")

# A CPython child that loads the tree once and parses it whenever asked.
PARSER_CHILD = r"""
import ast, sys, time, warnings
sys.path.insert(0, sys.argv[1])
import ast_throughput
sys.setrecursionlimit(50000)
warnings.simplefilter("ignore")
texts, _, _ = ast_throughput.load(sys.argv[2])
print(len(texts), sum(n for _, n in texts), flush=True)
for _ in sys.stdin:
    start = time.perf_counter()
    for text, _ in texts:
        ast.parse(text)
    print(time.perf_counter() - start, flush=True)
"""


MOST_IMPORTED = r"""
import json, sys
modules = json.load(open(sys.argv[1]))["inspection"]["modules"]
best = max(modules, key=lambda m: (len(m["dependents"]), m["path"]))
print(best["path"], len(best["dependents"]))
"""


class Kelvon:
    def __init__(self, binary, repo):
        self.binary, self.repo = binary, repo

    def run(self, args, cache, what, trace=None, out_path=None):
        """Runs the binary; returns (wall ms, peak RSS KiB, stdout bytes or,
        with out_path, its length)."""
        env = dict(os.environ, XDG_CACHE_HOME=cache)
        if trace:
            env["GIT_TRACE"] = trace
        with (open(out_path, "w+b") if out_path else tempfile.TemporaryFile()) as out, \
                tempfile.TemporaryFile() as err:
            start = time.perf_counter()
            p = subprocess.Popen([self.binary] + args, cwd=self.repo, stdout=out,
                                 stderr=err, env=env)
            _, status, usage = os.wait4(p.pid, 0)
            wall = (time.perf_counter() - start) * 1e3
            code = os.waitstatus_to_exitcode(status)
            stdout = os.fstat(out.fileno()).st_size
            if not out_path:
                out.seek(0)
                stdout = out.read()
            err.seek(0)
            stderr = err.read()
        if code != 0:
            raise BenchError("%s: kelvon %s exited %d\n%s" % (
                what, " ".join(args), code, stderr.decode(errors="replace")))
        return wall, usage.ru_maxrss, stdout


def traced_git_commands(kelvon, args, cache, tmp):
    trace = os.path.join(tmp, "git-trace")
    kelvon.run(args, cache, "traced run", trace=trace)
    commands = []
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            marker = "trace: built-in: git "
            if marker in line:
                commands.append(shlex.split(line.split(marker, 1)[1]))
    os.remove(trace)
    if not commands:
        raise BenchError("the traced run made no Git commands")
    return commands


def time_git(repo, commands):
    start = time.perf_counter()
    for args in commands:
        r = subprocess.run(["git"] + args, cwd=repo, capture_output=True, env=GIT_ENV)
        if r.returncode not in (0, 1):
            raise BenchError("git %s failed (%d)" % (" ".join(args), r.returncode))
    return (time.perf_counter() - start) * 1e3


def most_imported_file(kelvon, cache, tmp):
    # The large document is read by a child: a driver grown by it would pass
    # its size on to every later child through fork, and so to their peak RSS.
    document = os.path.join(tmp, "debug.json")
    kelvon.run(["graph", "--json", "--debug"], cache, "debug graph", out_path=document)
    r = subprocess.run([sys.executable, "-c", MOST_IMPORTED, document], capture_output=True,
                       text=True, check=True)
    os.remove(document)
    path, count = r.stdout.rsplit(" ", 1)
    return path, int(count)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", help="build folder holding kelvon/kelvon")
    ap.add_argument("repo", help="a clean Git work tree")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--edit", help="the file to edit (default: the most imported one)")
    ap.add_argument("--json", metavar="OUT", help="write the raw figures here")
    args = ap.parse_args()

    binary = os.path.join(args.build, "kelvon", "kelvon")
    repo = os.path.realpath(args.repo)
    kelvon = Kelvon(binary, repo)
    tmp = tempfile.mkdtemp(prefix="kelvon-command-bench-")
    impact = ["impact", "--changed", "--json"]
    edits = Edits(repo)
    parser = None
    try:
        if git(repo, "status", "--porcelain", "--untracked-files=all"):
            raise BenchError("%s has uncommitted changes" % repo)
        warm = os.path.join(tmp, "warm")
        kelvon.run(["graph", "--json"], warm, "first build")
        edit, dependents = (args.edit, None) if args.edit else most_imported_file(kelvon, warm, tmp)
        clean_git = traced_git_commands(kelvon, impact, warm, tmp)
        edits.append(edit)
        edited_git = traced_git_commands(kelvon, impact, warm, tmp)
        edits.restore()
        kelvon.run(impact, warm, "resync")

        parser = subprocess.Popen([PYTHON_REF, "3.13", "-c", PARSER_CHILD,
                                   os.path.dirname(THROUGHPUT), repo],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        files, size = (int(x) for x in parser.stdout.readline().split())
        print("repository %s: %d files ast.parse accepts, %.1f MB; %.1f MB of .py in all"
              % (repo, files, size / 1e6, py_bytes(repo) / 1e6))
        print("edited file: %s%s" % (edit, "" if dependents is None
                                     else " (%d direct dependents)" % dependents))
        print("Git commands of a clean run: %d, of an edited run: %d"
              % (len(clean_git), len(edited_git)), flush=True)

        def parse_round():
            parser.stdin.write("parse\n")
            parser.stdin.flush()
            return float(parser.stdout.readline()) * 1e3

        rounds = []
        for n in range(args.rounds):
            r = {"cold": [], "cold_rss_kib": [], "ast": [], "warm_graph": [],
                 "clean": [], "clean_git": [], "edited": [], "edited_git": []}
            order = ("cold", "ast") if n % 2 == 0 else ("ast", "cold")
            for what in order:
                if what == "ast":
                    r["ast"].append(parse_round())
                    continue
                cold = os.path.join(tmp, "cold%d" % n)
                wall, rss, length = kelvon.run(["graph", "--json"], cold, "cold graph",
                                               out_path=os.path.join(tmp, "graph.json"))
                r["cold"].append(wall)
                r["cold_rss_kib"].append(rss)
                r["document_bytes"] = length
                r["warm_graph"].append(kelvon.run(["graph", "--json"], cold, "warm graph")[0])
                shutil.rmtree(cold)
            for i in range(args.pairs):
                for what in (("kelvon", "git") if (n + i) % 2 == 0 else ("git", "kelvon")):
                    if what == "kelvon":
                        r["clean"].append(kelvon.run(impact, warm, "clean impact")[0])
                    else:
                        r["clean_git"].append(time_git(repo, clean_git))
            for i in range(args.pairs):
                edits.append(edit)
                for what in (("kelvon", "git") if (n + i) % 2 == 0 else ("git", "kelvon")):
                    if what == "kelvon":
                        r["edited"].append(kelvon.run(impact, warm, "edited impact")[0])
                    else:
                        r["edited_git"].append(time_git(repo, edited_git))
                edits.restore()
                kelvon.run(impact, warm, "resync")
            rounds.append(r)
            print("round %d: cold graph %.0f ms (%.1f MB), ast.parse %.0f ms, warm graph "
                  "%.0f ms, clean impact %.0f ms / git %.0f ms, edited impact %.0f ms / "
                  "git %.0f ms" % (n + 1, r["cold"][0], r["cold_rss_kib"][0] / 1024,
                                   r["ast"][0], r["warm_graph"][0],
                                   statistics.median(r["clean"]),
                                   statistics.median(r["clean_git"]),
                                   statistics.median(r["edited"]),
                                   statistics.median(r["edited_git"])), flush=True)
    except BenchError as e:
        sys.exit("command_bench: %s" % e)
    finally:
        edits.restore()
        if parser:
            parser.stdin.close()
            parser.wait()
        shutil.rmtree(tmp, ignore_errors=True)
        if git(repo, "status", "--porcelain", "--untracked-files=all"):
            print("command_bench: WARNING: %s is not as it was found" % repo, file=sys.stderr)

    m = statistics.median

    def per_round(get):
        return [get(r) for r in rounds]

    cold_share = per_round(lambda r: r["cold"][0] / r["ast"][0])
    clean_ratio = per_round(lambda r: m(r["clean"]) / m(r["clean_git"]))
    edited_over = per_round(lambda r: m(r["edited"]) - 1.5 * m(r["edited_git"]))
    rss_mb = [kib * 1024 / 1e6 for r in rounds for kib in r["cold_rss_kib"]]

    def verdict(ok):
        return "ok" if ok else "OVER"

    print("\nbars (median over rounds of each round's figure against its own baseline):")
    print("  cold graph --json / ast.parse: %.3f (1/%.1f)  bar <= 1/8: %s"
          % (m(cold_share), 1 / m(cold_share), verdict(m(cold_share) <= 1 / 8)))
    print("  warm impact, nothing changed / its Git commands: %.2fx  bar <= 1.5x: %s"
          % (m(clean_ratio), verdict(m(clean_ratio) <= 1.5)))
    print("  warm impact after the edit - 1.5x its Git commands: %+.0f ms  bar <= 30 ms: %s"
          % (m(edited_over), verdict(m(edited_over) <= 30)))
    print("  warm graph --json: median %.0f ms" % m([x for r in rounds for x in r["warm_graph"]]))
    print("  cold graph --json peak RSS: max %.1f MB, document %.1f MB  bar <= 130 MB: %s"
          % (max(rss_mb), rounds[0]["document_bytes"] / 1e6, verdict(max(rss_mb) <= 130)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"repo": repo, "edit": edit, "clean_git": clean_git,
                       "edited_git": edited_git, "rounds": rounds}, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
