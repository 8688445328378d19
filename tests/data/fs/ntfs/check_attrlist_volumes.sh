#!/bin/bash
# Makes NTFS volumes whose files and folders have attribute lists (mkntfs and
# ntfs-3g, so needs root and FUSE), runs the image walker over each and
# compares the extracted files with the files written (byte for byte). Nothing
# is kept in the repository; the volumes stay in WORK.
#   frag    512-byte clusters: Frag.bin (3 MB written into 1 KiB holes: $DATA
#           in several extension records), Third.bin (the same, cut to a
#           third), Emptied.bin (the same, cut to 0 bytes: a resident $DATA
#           through the list).
#   links   Linked.bin (400 fragments) with 1000 hard links of 195-character
#           names: $FILE_NAMEs in 500 extension records, a list of 1006 entries.
#   streams Streams.bin: 400 named streams of 2 KiB beside a fragmented
#           unnamed stream.
#   bigdir  folder Big of 9000 entries whose $INDEX_ALLOCATION went into 4 KiB
#           holes: $INDEX_ROOT and $INDEX_ALLOCATION pieces in extension records.
#   res     A.txt and B.bin, each with 4 more names of 241 characters; B.bin's
#           list is resident.
#   rdir    folder D of 30 files and 9 named streams: its $FILE_NAME and
#           streams in extension records.
#
#   check_attrlist_volumes.sh WALKER WORK [VOLUME...]
#
# With volume names, only those are made (an existing WORK/NAME.img is kept)
# and checked. Prints one line per volume; exits 1 when any file differs or the
# walker fails.
set -eu
walker=$1
work=$2
shift 2
only="$*"
want() { [ -z "$only" ] || case " $only " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
mkdir -p "$work/mnt"
export TZ=UTC
trap 'umount "$work/mnt" 2>/dev/null || true' EXIT
m=$work/mnt

new_volume() {  # NAME SIZE CLUSTER
  img=$work/$1.img
  rm -f "$img"
  rm -rf "$work/src/$1"
  truncate -s "$2" "$img"
  mkntfs -Q -F -q -c "$3" -s 512 -L "$1" "$img" >/dev/null 2>&1
  ntfs-3g -o streams_interface=windows "$img" "$m"
}
# keep NAME PATH...: copies files of the mounted volume as the expected bytes.
keep() {
  local v=$1
  shift
  for p in "$@"; do
    mkdir -p "$work/src/$v/$(dirname "$p")"
    cp "$m/$p" "$work/src/$v/$p"
  done
}
pattern() { python3 -c "import sys
n=int(sys.argv[1]); t=sys.argv[2]; out=[]; size=0; i=0
while size<n:
  l='%s %08d\\n' % (t, i); out.append(l); size+=len(l); i+=1
sys.stdout.write(''.join(out)[:n])" "$1" "$2"; }
# holes COUNT SIZE: COUNT files of SIZE bytes, a filler over the rest of the
# volume, then every other file deleted: what is written next goes in holes.
holes() {
  python3 -c "import os, sys
d, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.mkdir(d)
for i in range(n):
    with open(os.path.join(d, 'h%d' % i), 'wb') as f: f.write(b'h' * size)" "$m/H" "$1" "$2"
  sync
  dd if=/dev/zero of="$m/filler" bs=64k status=none 2>/dev/null || true
  sync
  python3 -c "import os, sys
for i in range(0, int(sys.argv[2]), 2): os.unlink(os.path.join(sys.argv[1], 'h%d' % i))" "$m/H" "$1"
  sync
}
# interleave TARGET COUNT CHUNK TAG: COUNT chunks appended to TARGET, each
# followed by a chunk of a filler (then deleted), every write fsync'd.
interleave() {
  python3 - "$1" "$m/fill" "$2" "$3" "$4" <<'PY'
import os, sys
target, filler, count, chunk, tag = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
t = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
f = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
for i in range(count):
    line = ('%s %08d ' % (tag, i)).encode()
    os.write(t, (line * (chunk // len(line) + 1))[:chunk]); os.fsync(t)
    os.write(f, b'f' * chunk); os.fsync(f)
os.close(t); os.close(f)
PY
  rm "$m/fill"
}

if want frag && [ -z "$only" -o ! -f "$work/frag.img" ]; then
  new_volume frag 96M 512
  holes 16000 1024
  pattern 3000000 frag > "$m/Frag.bin"; sync
  pattern 2000000 third > "$m/Third.bin"; sync
  pattern 1500000 empt > "$m/Emptied.bin"; sync
  truncate -s 700000 "$m/Third.bin"
  truncate -s 0 "$m/Emptied.bin"
  rm -rf "$m/filler" "$m/H"
  printf 'after\n' > "$m/After.txt"
  keep frag Frag.bin Third.bin Emptied.bin After.txt
  umount "$m"
fi

if want links && [ -z "$only" -o ! -f "$work/links.img" ]; then
  new_volume links 32M 4096
  interleave "$m/Linked.bin" 400 4096 linked
  mkdir "$m/L"
  long=$(printf 'n%.0s' $(seq 1 190))
  for i in $(seq 1 1000); do ln "$m/Linked.bin" "$m/L/$long$(printf %05d $i)"; done
  keep links Linked.bin "L/${long}00001" "L/${long}01000"
  umount "$m"
fi

if want streams && [ -z "$only" -o ! -f "$work/streams.img" ]; then
  new_volume streams 32M 1024
  interleave "$m/Streams.bin" 1500 1024 unnamed
  for i in $(seq 1 400); do pattern 2048 "s$i" > "$m/Streams.bin:s$i"; done
  keep streams Streams.bin
  umount "$m"
fi

if want bigdir && [ -z "$only" -o ! -f "$work/bigdir.img" ]; then
  new_volume bigdir 96M 512
  # $MFT grows first, in one piece, so that it needs no attribute list.
  python3 -c "import os, sys
os.mkdir(sys.argv[1])
for i in range(17000): open(os.path.join(sys.argv[1], 'p%d' % i), 'wb').close()" "$m/Pre"
  rm -rf "$m/Pre"
  holes 6000 4096
  mkdir "$m/Big"
  python3 -c "import os, sys
for i in range(9000):
    open(os.path.join(sys.argv[1], 'entry with a rather long name to fill index records %06d.txt' % i), 'wb').close()" "$m/Big"
  rm -rf "$m/filler" "$m/H"
  printf 'in big\n' > "$m/Big/zzz.txt"
  keep bigdir Big/zzz.txt
  umount "$m"
fi

if want res && [ -z "$only" -o ! -f "$work/res.img" ]; then
  new_volume res 16M 4096
  printf 'resident list\n' > "$m/A.txt"
  pattern 20000 b > "$m/B.bin"
  long=$(printf 'n%.0s' $(seq 1 240))
  for i in 1 2 3 4; do ln "$m/A.txt" "$m/$long$i"; ln "$m/B.bin" "$m/b$long$i"; done
  keep res A.txt B.bin "${long}4" "b${long}4"
  umount "$m"
fi

if want rdir && [ -z "$only" -o ! -f "$work/rdir.img" ]; then
  new_volume rdir 16M 4096
  mkdir "$m/D"
  for i in $(seq 1 30); do printf 'in D %d\n' $i > "$m/D/f$i.txt"; done
  for i in $(seq 1 9); do pattern 200 "stream$i" > "$m/D:stream$i"; done
  keep rdir $(cd "$m" && ls D/*)
  umount "$m"
fi

failed=0
for v in frag links streams bigdir res rdir; do
  want "$v" || continue
  img=$work/$v.img
  rm -rf "$work/out"
  set +e
  "$walker" --geometry "0,$(($(stat -c %s "$img") / 512)),16,63,512" "$img" "$work/out" >"$work/walk-$v.txt" 2>"$work/walk-$v.err"
  rc=$?
  set -e
  compared=0
  differ=0
  while IFS= read -r -d '' f; do
    compared=$((compared + 1))
    cmp -s "$f" "$work/out/0/${f#$work/src/$v/}" || differ=$((differ + 1))
  done < <(find "$work/src/$v" -type f -print0)
  echo "$v: walker exit $rc, $(grep -c $'^file\t' "$work/walk-$v.txt") files listed," \
    "$(find "$work/out" -type f 2>/dev/null | wc -l) extracted, $compared compared, $differ differ"
  [ $rc = 0 ] && [ $differ = 0 ] || failed=1
done
exit $failed
