#!/usr/bin/env bash
# scripts/check-doc-paths can fail: in a scratch repository whose README and docs/ name files
# that are there and files that are not, it names exactly the ones that are not, and passes once
# they are mended. What the docs name outside the tree, and commands in fenced blocks, are not
# looked up.
#
#   doc_paths_probe.sh SOURCE_ROOT
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
git init -q .
mkdir -p scripts docs src/pen tools/libraries/replay
cp "$root/scripts/check-doc-paths" scripts/
touch src/pen/decode.h tools/libraries/replay/sweep.cpp tools/libraries/replay/sweep.h
cat >README.md <<'DOC'
The decoder is `src/pen/decode.h` (`pen/decode.h`, `decode.h`), the sweep `tools/libraries/replay/sweep.*`
in `tools/libraries/<library>/`. Gone: `src/core/state.h` and `tools/replay/`, and `state_test.cpp`.
Outside the tree: `build/dev/tools/pen-replay`, `~/.config/x`, `/dev/uinput`, `Documents/a.txt`.
```
tools/common/command_line.h
```
DOC
printf 'See `docs/missing.md` and `docs/here.md`.\n' >docs/here.md

if out=$(scripts/check-doc-paths 2>&1); then
  echo "probe: paths that are gone passed"; exit 1
fi
expected=$'  README.md:2: src/core/state.h\n  README.md:2: tools/replay/\n  README.md:2: state_test.cpp\n  docs/here.md:1: docs/missing.md'
if [[ "$(grep '^  ' <<<"$out")" != "$expected" ]]; then
  echo "probe: named otherwise than expected:"; echo "$out"; exit 1
fi
mkdir -p src/core tools/replay tests && touch src/core/state.h tools/replay/x.cpp tests/state_test.cpp docs/missing.md
scripts/check-doc-paths || { echo "probe: mended paths were refused"; exit 1; }
echo "probe: the four paths that were gone named, and passed once there"
