#!/usr/bin/env bash
# scripts/check-stray-files can fail: in a scratch repository it passes a clean checkout, then
# refuses one leftover of each kind, committed or only waiting to be added, and names each one;
# it passes over what git ignores and over names that only look alike.
#
#   stray_files_probe.sh SOURCE_ROOT
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
git init -q .
git config user.email probe@localhost
git config user.name probe
mkdir -p scripts src/deep
cp "$root/scripts/check-stray-files" scripts/
printf '/build/\n' >.gitignore
touch origin.md rejoin.txt src/backup.cpp 'src/deep/a name.h'
git add -A
git commit -qm clean
scripts/check-stray-files || { echo "probe: a clean checkout was refused"; exit 1; }

stray=(src/state.cpp.orig src/deep/x.rej 'src/deep/with space.h~' src/.view.cpp.swp
       'src/#draft.cpp#' notes.bak src/.x.swo '.#lock' src/y_BACKUP_123.cpp)
for path in "${stray[@]}"; do touch "$path"; done
git add src/state.cpp.orig src/deep/x.rej
git commit -qm stray
mkdir -p build && touch build/ignored.orig

if out=$(scripts/check-stray-files 2>&1); then
  echo "probe: leftovers passed"; exit 1
fi
for path in "${stray[@]}"; do
  grep -qxF "  $path" <<<"$out" || { echo "probe: not named: $path"; echo "$out"; exit 1; }
done
for path in origin.md rejoin.txt src/backup.cpp build/ignored.orig; do
  if grep -qF "$path" <<<"$out"; then echo "probe: named though fine: $path"; exit 1; fi
done
echo "probe: every leftover named, committed or not: ${#stray[@]}"
