#!/usr/bin/env bash
# Times the C++ core of two revisions on the same files, alternating runs so
# that the machine's drift hits both alike; prints min and median of each
# and their ratios (B / A: above 1 means A is faster).
#   bench/compare_revisions.sh REV_A REV_B [ROUNDS] [DECODE_FILE_FLAGS] -- FILE...
# Flags go to decode_file of both: "-m -r" times the decode alone (the
# file in memory, one reused output buffer). Both revisions are built from
# this checkout's decode_file.cpp, so they are timed the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
a=$1 b=$2
shift 2
rounds=15 flags=""
if [ "${1:-}" != "--" ]; then rounds=$1; shift; fi
if [ "${1:-}" != "--" ]; then flags=$1; shift; fi
[ "${1:-}" = "--" ] && shift
work=$(mktemp -d)
trap 'git worktree remove --force "$work/a" 2>/dev/null; git worktree remove --force "$work/b" 2>/dev/null; rm -rf "$work"' EXIT
for side in a b; do
  rev=${!side}
  git worktree add -q --detach "$work/$side" "$rev"
  cp bench/decode_file.cpp "$work/$side/bench/decode_file.cpp"
  cmake -S "$work/$side" -B "$work/$side/build" -DDNG_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/$side/build" --target decode_file --parallel 2 >/dev/null
done
for f in "$@"; do
  for _ in $(seq "$rounds"); do
    for side in a b; do
      # shellcheck disable=SC2086
      echo "$side $("$work/$side/build/decode_file" $flags -n 2 "$f" | awk '{print $(NF-1)}')"
    done
  done | python3 -c "
import statistics as st, sys
t = {'a': [], 'b': []}
for line in sys.stdin:
    side, ms = line.split()
    t[side].append(float(ms))
a, b = t['a'], t['b']
print(f'{sys.argv[1]}: A min {min(a):.1f} ms, median {st.median(a):.1f} ms; B min {min(b):.1f} ms, '
      f'median {st.median(b):.1f} ms; B / A: {min(b) / min(a):.3f} (min), {st.median(b) / st.median(a):.3f} (median)')
" "$(basename "$f")"
done
