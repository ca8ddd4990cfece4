# Sourced by run.sh and fuzz.sh, with `label` and `repo` set. Sets `tools`,
# the shared folder holding pyast_check.py and python-ref, and `python`, a
# CPython 3.13 command; exits 2 when either is missing.

# shared/ sits beside the repository, here and in CI.
tools=${KELVON_SHARED_TOOLS:-}
for d in "$repo/../shared/tools" /work/shared/tools; do
  if [[ -z $tools && -f $d/pyast_check.py ]]; then tools=$d; fi
done
if [[ -z $tools ]]; then
  echo "$label: pyast_check.py not found (set KELVON_SHARED_TOOLS)" >&2
  exit 2
fi
# pyenv's interpreter directly when there is one: going through its shims
# costs seconds, and CI runs both scripts. Else python-ref, which looks on
# PATH.
python=()
for p in "${PYENV_ROOT:-${HOME:-/root}/.pyenv}"/versions/3.13*/bin/python3.13; do
  if [[ -x $p ]]; then python=("$p"); break; fi
done
if ((${#python[@]} == 0)); then python=("$tools/python-ref" 3.13); fi
if ! "${python[@]}" -c '' 2>/dev/null; then
  echo "$label: no Python 3.13 interpreter found" >&2
  exit 2
fi
