#!/usr/bin/env bash
# Extracts the command line's messages (English ids, as the sources give
# them to Tr, Trn, N_ and the search room's Translated) and merges them into each po/LANG.po, where a
# translator fills in what is new (the message test names what is missing).
#   tools/update-po.sh
set -euo pipefail
cd "$(dirname "$0")/.."
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
xgettext --from-code=UTF-8 --language=C++ --keyword=Tr:1 --keyword=Trn:1,2 --keyword=N_ --keyword=Translated:1 \
  --package-name=tarnwick --no-location --sort-output --omit-header -o "$pot" \
  src/host/posix/*.cpp src/host/posix/*.h src/search/*.cpp src/search/*.h
for po in po/*.po; do
  msgmerge --quiet --update --backup=none --no-location --sort-output "$po" "$pot"
done
