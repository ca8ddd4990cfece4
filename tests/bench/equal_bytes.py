#!/usr/bin/env python3
"""Checks that the kelvon binary prints the same bytes cold, warm and while
another process holds the store, on the repositories equal_answers.py builds.

Usage: equal_bytes.py BUILD [--dest DIR] [--only NAME] [--bases N]

BUILD holds kelvon/kelvon; DEST (default /tmp/kelvon-equal) holds the
repositories stdlib and gcsdk that `equal_answers.py BUILD --build-only`
makes. For each repository, in its two scenarios (main with every kind of
working change, config with a configuration change for the older bases),
and for each base, these run in human and JSON form:

  impact --git-diff BASE, plan --git-diff BASE, tests --affected --git-diff BASE,
  why CHANGED AFFECTED --git-diff BASE (a pair the impact report attributes),

with the --changed forms and graph --debug once per scenario. Each runs
three ways: cold (a fresh cache folder), warm (the folder the cold run left)
and held (that folder's store locked by this script, so the run works in
memory). Standard output, standard error and the status must agree.
"""

import argparse
import fcntl
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from equal_answers import ENV, config_changes, main_changes, reset_tree  # noqa: E402

MAIN_BASES = ["HEAD", "HEAD~1", "HEAD~2", "HEAD~5", "HEAD~10", "HEAD~20", "HEAD~35",
              "feature-a", "feature-b", "config", "v1", "HEAD~12^2~1"]
CONFIG_BASES = ["HEAD", "HEAD~1", "HEAD~2", "HEAD~3", "main", "feature-a", "v1", "v2"]


def run(binary, repo, cache, args):
    env = dict(ENV, XDG_CACHE_HOME=cache)
    p = subprocess.run([binary] + args, cwd=repo, env=env, capture_output=True)
    return p.returncode, p.stdout, p.stderr


def store_files(cache):
    return glob.glob(os.path.join(cache, "kelvon", "**", "repository-index.sqlite3"),
                     recursive=True)


def three_ways(binary, repo, args, tmp):
    """Returns the three outcomes and whether the held run was truly held."""
    cache = tempfile.mkdtemp(prefix="cache-", dir=tmp)
    try:
        cold = run(binary, repo, cache, args)
        warm = run(binary, repo, cache, args)
        stores = store_files(cache)
        locks = []
        try:
            for path in stores:
                fd = os.open(path, os.O_RDWR)
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                locks.append(fd)
            before = [os.stat(p).st_mtime_ns for p in stores]
            held = run(binary, repo, cache, args)
            untouched = before == [os.stat(p).st_mtime_ns for p in stores]
        finally:
            for fd in locks:
                os.close(fd)
        return cold, warm, held, bool(stores) and untouched
    finally:
        shutil.rmtree(cache, ignore_errors=True)


def why_pair(binary, repo, base, tmp):
    """A changed file and an affected file the impact report links, if any."""
    code, out, _ = run(binary, repo, os.path.join(tmp, "why-cache"),
                       ["impact", "--git-diff", base, "--json"])
    if code != 0:
        return None
    # The middle one, to reach past the direct dependents now and then.
    records = [r for r in json.loads(out)["attributions"] if r["caused_by"]]
    if not records:
        return None
    record = records[len(records) // 2]
    return record["caused_by"][0], record["affected"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--dest", default="/tmp/kelvon-equal")
    ap.add_argument("--only")
    ap.add_argument("--bases", type=int, help="use only the first N bases of each scenario")
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "kelvon", "kelvon"))
    tmp = tempfile.mkdtemp(prefix="kelvon-equal-bytes-")
    failures, compared, not_held, start = [], 0, 0, time.monotonic()
    kinds = {}
    try:
        for name in ("stdlib", "gcsdk"):
            if args.only and args.only != name:
                continue
            repo = os.path.join(args.dest, name)
            if not os.path.exists(os.path.join(repo, ".git", "equal-complete")):
                sys.exit("equal_bytes: %s is not built; run equal_answers.py --build-only" % repo)
            with open(os.path.join(args.dest, name + ".rejected")) as f:
                rejected = f.read().splitlines()
            for scenario, branch, bases, changes in (
                    ("main", "main", MAIN_BASES, main_changes),
                    ("config", "config", CONFIG_BASES, config_changes)):
                reset_tree(repo, branch)
                changes(repo, rejected)
                bases = bases[:args.bases]
                commands = [["graph", "--debug"], ["impact", "--changed"], ["plan", "--changed"],
                            ["tests", "--affected", "--changed"]]
                for base in bases:
                    diff = ["--git-diff", base]
                    commands += [["impact"] + diff, ["plan"] + diff,
                                 ["tests", "--affected"] + diff]
                    pair = why_pair(binary, repo, diff[1], tmp)
                    if pair:
                        commands.append(["why", pair[0], pair[1]] + diff)
                for command in commands:
                    for form in ([], ["--json"]):
                        cold, warm, held, truly_held = three_ways(binary, repo, command + form,
                                                                  tmp)
                        compared += 1
                        kinds[command[0]] = kinds.get(command[0], 0) + 1
                        not_held += not truly_held
                        if not (cold == warm == held):
                            which = [w for w, o in (("warm", warm), ("held", held)) if o != cold]
                            failures.append((name, scenario, command + form, which, cold,
                                             warm, held))
                            print("DIFFERENT %s/%s: kelvon %s (%s differs from cold)" % (
                                name, scenario, " ".join(command + form), ", ".join(which)),
                                flush=True)
                print("%s/%s: %d bases, %d commands, %d compared so far, %.0f s" % (
                    name, scenario, len(bases), 2 * len(commands), compared,
                    time.monotonic() - start), flush=True)
            reset_tree(repo, "main")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("compared %d command runs three ways (%s); %d where no store could be held" % (
        compared, ", ".join("%s %d" % kv for kv in sorted(kinds.items())), not_held))
    for name, scenario, command, which, cold, warm, held in failures[:5]:
        print("%s/%s kelvon %s:" % (name, scenario, " ".join(command)))
        for label, outcome in (("cold", cold), ("warm", warm), ("held", held)):
            print("  %s: status %d, %d bytes out, stderr %r" % (
                label, outcome[0], len(outcome[1]), outcome[2][:200]))
    print("verdict:", "DIFFERENT BYTES" if failures else "same bytes every way")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
