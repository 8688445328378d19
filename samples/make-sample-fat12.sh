#!/bin/sh
# Rebuilds sample-fat12.img, a 1.44 MB FAT12 floppy with a few small text
# files, byte for byte the same on every run (fixed serial, times and zone).
set -eu
cd "$(dirname "$0")"
export TZ=UTC
export SOURCE_DATE_EPOCH=1577880000   # 2020-01-01 12:00:00 UTC
export MTOOLS_SKIP_CHECK=1
stamp=202001011200.00
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cat > "$tree/README.TXT" <<'TEXT'
MOX sample floppy
=================

This 1.44 MB FAT12 image holds a few small text files for trying the
program: open it, expand the volume in the tree and extract the files.

  README.TXT           this text
  Notes.txt            a file with a long (mixed-case) name
  Docs/Guide/Usage.txt a file two folders down
TEXT
printf 'Long names are stored beside an 8.3 short name.\n' > "$tree/Notes.txt"
mkdir -p "$tree/Docs/Guide"
printf 'Select files or folders, then choose Extract.\n' > "$tree/Docs/Guide/Usage.txt"
find "$tree" -exec touch -t "$stamp" {} +

rm -f sample-fat12.img
mformat -i sample-fat12.img -f 1440 -C -v SAMPLE -N 20200101 ::
mcopy -i sample-fat12.img -s -m "$tree/README.TXT" "$tree/Notes.txt" "$tree/Docs" ::
