#!/bin/sh
# Rebuilds the small NTFS test volumes of this folder (needs root, ntfs-3g,
# attr and xz). The tests only read the committed .img.xz files.
#   ntfs-64k:  64 KiB clusters, so index records (4 KiB) are smaller than a
#              cluster and sub-node VCNs count 512-byte blocks.
#   ntfs-512:  512-byte clusters, index records of 8 clusters; a compressed
#              file and one in 140 fragments.
#   ntfs-reparse: files behind reparse points, set raw through ntfs-3g: a WOF
#              file (sparse $DATA and a WofCompressedData stream), a
#              deduplicated file, a cloud-files placeholder, an HSM file, a
#              symbolic link (with and without data of its own) and a junction.
#   ntfs-shared-dirs: directories reached by two names (two index entries for
#              one record), 30 levels deep.
#   ntfs-long-run: a sparse file of 8 TiB + 8 KiB whose hole of 2^31 clusters
#              has a run length written in five bytes.
#   ntfs-deep-513: a clean volume of 513 nested folders "d", leaf.txt
#              ("bottom\n") in the last.
#   ntfs-shared-index: "Share1" and "Share2", folder records that took Big's
#              index attributes, so their $INDEX_ALLOCATION names Big's
#              clusters; "Alone" holds a.txt (see make_shared_index.py).
#   ntfs-mft-attrlist: $MFT grown in some 300 one-cluster pieces, so record 0
#              holds an $ATTRIBUTE_LIST, $MFT's $FILE_NAME lies in extension
#              record 16 and the second piece of its $DATA in record 15.
# With image names as arguments (e.g. "ntfs-long-run"), only those are rebuilt.
set -eu
want() { [ -z "$only" ] || case " $only " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
only="$*"
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/mnt"
export TZ=UTC

# Deterministic bytes that differ at every offset yet compress well: n bytes
# of numbered lines tagged by a word.
pattern() { python3 -c "import sys
n=int(sys.argv[1]); t=sys.argv[2]; out=[]; size=0; i=0
while size<n:
  l='%s %08d\\n' % (t, i); out.append(l); size+=len(l); i+=1
sys.stdout.write(''.join(out)[:n])" "$1" "$2"; }

# --- ntfs-64k ---------------------------------------------------------------
if want ntfs-64k; then
  img="$work/ntfs-64k.img"
  truncate -s 8M "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 65536 -s 512 -L T64K "$img"
  ntfs-3g -o streams_interface=windows "$img" "$work/mnt"
  m="$work/mnt"
  printf 'tiny resident text\n' > "$m/Resident.txt"
  pattern 200000 big > "$m/Big.bin"
  printf 'main stream bytes\n' > "$m/Streams.txt"
  pattern 70000 ads > "$m/Streams.txt:extra"
  mkdir "$m/Many"
  i=0
  while [ $i -lt 150 ]; do
    printf 'file %03d\n' $i > "$m/Many/Entry with a fairly long name number $(printf %03d $i).txt"
    i=$((i + 1))
  done
  # A hole in the middle: 64 KiB data, 192 KiB hole, 64 KiB data.
  pattern 65536 s1 > "$m/Sparse.dat"
  pattern 65536 s2 | dd of="$m/Sparse.dat" bs=65536 seek=4 conv=notrunc status=none
  printf 'dos pair\n' > "$m/LongFileName.text"
  setfattr -n system.ntfs_dos_name -v 'LONGFI~1.TXT' "$m/LongFileName.text"
  touch -d '2021-03-04 05:06:08' "$m/Resident.txt" "$m/Big.bin"
  umount "$m"
  xz -9e -c "$img" > "$out/ntfs-64k.img.xz"
fi

# --- ntfs-512 ---------------------------------------------------------------
if want ntfs-512; then
  img="$work/ntfs-512.img"
  truncate -s 4M "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 512 -s 512 -L T512 "$img"
  ntfs-3g -o compression "$img" "$work/mnt"
  m="$work/mnt"
  mkdir "$m/Packed"
  setfattr -n system.ntfs_attrib_be -v 0x00000810 "$m/Packed"
  pattern 40000 packed > "$m/Packed/Compressible.txt"
  yes 'the same line again and again' | head -c 60000 >> "$m/Packed/Compressible.txt"
  pattern 3000 plain > "$m/Plain.bin"
  # Fragmented: holes of 3 clusters left between small files while a filler
  # takes the rest of the volume, then the file is written into the holes.
  i=0
  while [ $i -lt 300 ]; do
    pattern 1536 "hole$i" > "$m/h$i"
    i=$((i + 1))
  done
  dd if=/dev/zero of="$m/filler" bs=4096 status=none 2>/dev/null || true
  i=0
  while [ $i -lt 300 ]; do
    rm -f "$m/h$i"
    i=$((i + 2))
  done
  sync
  i=0
  while [ $i -lt 140 ]; do
    pattern 1536 "frag$i"
    i=$((i + 1))
  done > "$m/Fragmented.bin"
  sync
  rm -f "$m/filler" "$m"/h*
  umount "$m"
  xz -9e -c "$img" > "$out/ntfs-512.img.xz"
fi

# --- ntfs-reparse -------------------------------------------------------------
if want ntfs-reparse; then
  # reparse TAG HEX-DATA: a raw reparse buffer (tag, data length, reserved, data).
  reparse() {
    python3 -c "import struct,sys
d=bytes.fromhex(sys.argv[2]); print('0x'+(struct.pack('<IHH',int(sys.argv[1],16),len(d),0)+d).hex())" "$1" "$2"
  }
  # link-data SUBSTITUTE PRINT [FLAGS]: the data of a symbolic link (with flags)
  # or of a junction (without), names in UTF-16LE.
  link_data() {
    python3 -c "import struct,sys
s=sys.argv[1].encode('utf-16-le'); p=sys.argv[2].encode('utf-16-le')
if len(sys.argv)>3: d=struct.pack('<HHHHI',0,len(s),len(s),len(p),int(sys.argv[3]))+s+p
else: d=struct.pack('<HHHH',0,len(s),len(s)+2,len(p))+s+b'\\0\\0'+p+b'\\0\\0'
print(d.hex())" "$@"
  }
  img="$work/ntfs-reparse.img"
  truncate -s 2M "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 512 -s 512 -L REPARSE "$img"
  ntfs-3g -o streams_interface=windows "$img" "$work/mnt"
  m="$work/mnt"
  pattern 3000 plain > "$m/Plain.txt"
  # WOF (CompactOS): external-backing header {version 1, provider 2 = file},
  # file provider {version 1, algorithm 1 = LZX}; the bytes sit in the stream.
  truncate -s 100000 "$m/Wof.dll"
  pattern 20000 wof > "$m/Wof.dll:WofCompressedData"
  setfattr -n system.ntfs_reparse_data -v "$(reparse 80000017 01000000020000000100000001000000)" "$m/Wof.dll"
  truncate -s 50000 "$m/Dedup.bin"
  setfattr -n system.ntfs_reparse_data -v "$(reparse 80000013 0102030405060708)" "$m/Dedup.bin"
  truncate -s 30000 "$m/Cloud.docx"
  setfattr -n system.ntfs_reparse_data -v "$(reparse 9000601A 11223344aabbccdd)" "$m/Cloud.docx"
  truncate -s 20000 "$m/Hsm.dat"
  setfattr -n system.ntfs_reparse_data -v "$(reparse C0000004 0000000000000000)" "$m/Hsm.dat"
  : > "$m/Symlink.txt"
  setfattr -n system.ntfs_reparse_data -v "$(reparse A000000C "$(link_data Plain.txt Plain.txt 1)")" "$m/Symlink.txt"
  pattern 1000 surrogate > "$m/LinkWithData.txt"
  setfattr -n system.ntfs_reparse_data -v "$(reparse A000000C "$(link_data Plain.txt Plain.txt 1)")" "$m/LinkWithData.txt"
  mkdir "$m/Target" "$m/Junction"
  setfattr -n system.ntfs_reparse_data -v "$(reparse A0000003 "$(link_data '\??\C:\Target' 'C:\Target')")" "$m/Junction"
  umount "$m"
  xz -9e -c "$img" > "$out/ntfs-reparse.img.xz"
fi

# --- ntfs-shared-dirs -----------------------------------------------------------
if want ntfs-shared-dirs; then
  # Directories with two names (no NTFS driver makes them): "Deep" and each of the
  # 30 levels below it hold x and y, both the next level (2^30 paths to the last
  # level, which holds leaf.txt); "Twice" holds x and y, both one directory holding
  # t.txt. ntfs-3g makes every y an empty directory of its own; then the index
  # entry of y takes x's file reference (record and sequence number).
  img="$work/ntfs-shared-dirs.img"
  truncate -s 1536K "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 512 -s 512 -L SHARED "$img"
  ntfs-3g "$img" "$work/mnt"
  m="$work/mnt"
  d="$m/Deep"
  mkdir "$d"
  for k in $(seq 1 30); do mkdir "$d/x" "$d/y"; d="$d/x"; done
  printf 'leaf\n' > "$d/leaf.txt"
  mkdir -p "$m/Twice/x" "$m/Twice/y"
  printf 't\n' > "$m/Twice/x/t.txt"
  umount "$m"
  # second_name RECORD: in the $INDEX_ROOT of MFT record RECORD (a directory small
  # enough to keep its index there), y's entry takes x's file reference.
  second_name() {
    python3 - "$img" "$1" <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
boot = f.read(512)
bps, spc = struct.unpack_from('<HB', boot, 11)
cluster = bps * spc
mft_lcn = struct.unpack_from('<Q', boot, 48)[0]
c = struct.unpack_from('<b', boot, 64)[0]
size = cluster * c if c > 0 else 1 << -c

def fixup(r, undo):  # the update sequence: the last two bytes of each sector
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(1, n):
        end = i * bps - 2
        if undo:
            r[end:end + 2] = r[usa + 2 * i:usa + 2 * i + 2]
        else:
            r[usa + 2 * i:usa + 2 * i + 2] = r[end:end + 2]
            r[end:end + 2] = r[usa:usa + 2]

def read(at):
    f.seek(at)
    r = bytearray(f.read(size))
    fixup(r, True)
    return r

def attributes(r, kind):
    at = struct.unpack_from('<H', r, 20)[0]
    while struct.unpack_from('<I', r, at)[0] != 0xFFFFFFFF:
        if struct.unpack_from('<I', r, at)[0] == kind:
            yield at
        at += struct.unpack_from('<I', r, at + 4)[0]

# Where the record lies: through the data runs of $MFT (record 0).
r0 = read(mft_lcn * cluster)
at = next(attributes(r0, 0x80))
p, lcn, offset = at + struct.unpack_from('<H', r0, at + 32)[0], 0, int(sys.argv[2]) * size
while r0[p]:
    ln, lo = r0[p] & 15, r0[p] >> 4
    length = int.from_bytes(r0[p + 1:p + 1 + ln], 'little')
    lcn += int.from_bytes(r0[p + 1 + ln:p + 1 + ln + lo], 'little', signed=True)
    if offset < length * cluster:
        where = lcn * cluster + offset
        break
    offset -= length * cluster
    p += 1 + ln + lo
r = read(where)
at = next(attributes(r, 0x90))
value = at + struct.unpack_from('<H', r, at + 20)[0]
e, refs = value + 16 + struct.unpack_from('<I', r, value + 16)[0], {}
while not struct.unpack_from('<H', r, e + 12)[0] & 2:  # up to the last entry
    refs[r[e + 82:e + 82 + 2 * r[e + 80]].decode('utf-16-le')] = e
    e += struct.unpack_from('<H', r, e + 8)[0]
r[refs['y']:refs['y'] + 8] = r[refs['x']:refs['x'] + 8]
fixup(r, False)
f.seek(where)
f.write(r)
PY
  }
  record() { ntfsinfo -F "$1" "$img" 2>/dev/null | sed -n 's/^Dumping Inode \([0-9]*\).*/\1/p'; }
  d=/Deep
  for k in $(seq 1 30); do second_name "$(record $d)"; d=$d/x; done
  second_name "$(record /Twice)"
  xz -9e -c "$img" > "$out/ntfs-shared-dirs.img.xz"
fi

# --- ntfs-long-run --------------------------------------------------------------
# 4 KiB clusters. Sparse.dat: one cluster of "head" lines, a hole of exactly
# 2^31 clusters, one cluster of "tail" lines (8 TiB + 8 KiB). Writers store run
# lengths as signed numbers, so the hole's length takes five bytes; ntfs-3g
# writes the mapping pairs 21 01 00 22 | 05 00 00 00 80 00 | 21 01 00 10.
# Tail.txt is listed after it.
if want ntfs-long-run; then
  img="$work/ntfs-long-run.img"
  truncate -s 64M "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 4096 -s 512 -L LONGRUN "$img"
  ntfs-3g "$img" "$work/mnt"
  m="$work/mnt"
  pattern 4096 head > "$m/Sparse.dat"
  pattern 4096 tail | dd of="$m/Sparse.dat" bs=4096 seek=$(((1 << 31) + 1)) conv=notrunc status=none
  pattern 3000 next > "$m/Tail.txt"
  umount "$m"
  ntfsfix -n "$img" > /dev/null
  ntfsinfo -v -F /Sparse.dat "$img" | grep -q '<HOLE>[[:space:]]*0x80000000$'
  xz -9e -c "$img" > "$out/ntfs-long-run.img.xz"
fi

# --- ntfs-deep-513 ---------------------------------------------------------
if want ntfs-deep-513; then
  img="$work/ntfs-deep-513.img"
  truncate -s 4M "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 4096 -s 512 -L DEEP "$img"
  ntfs-3g "$img" "$work/mnt"
  d="$work/mnt"
  for k in $(seq 1 513); do d="$d/d"; mkdir "$d"; done
  printf 'bottom\n' > "$d/leaf.txt"
  umount "$work/mnt"
  ntfsfix -n "$img" >/dev/null
  xz -9e -c "$img" > "$out/ntfs-deep-513.img.xz"
fi

# --- ntfs-shared-index -----------------------------------------------------
if want ntfs-shared-index; then
  img="$work/ntfs-shared-index.img"
  python3 "$out/make_shared_index.py" --small "$img"
  ntfsfix -n "$img" >/dev/null
  xz -9e -c "$img" > "$out/ntfs-shared-index.img.xz"
fi

# --- ntfs-mft-attrlist -----------------------------------------------------
# 512-byte clusters and 1 KiB records. 300 files of two clusters (Pins/p0..)
# are written one after another, a filler takes the rest of the volume, and
# each pin is cut to 400 bytes, which frees its second cluster: the free space
# is 300 holes of one cluster. The folders d0..d27 (made before, so their
# records come from the MFT as it was) then get five small files each; the
# records of those files are all the MFT can grow by, two holes per record,
# until $MFT's run list no longer fits in record 0. Tail.bin is written after
# the filler is gone.
if want ntfs-mft-attrlist; then
  img="$work/ntfs-mft-attrlist.img"
  truncate -s 2M "$img"
  mkntfs -Q -F -q -p 0 -H 16 -S 63 -c 512 -s 512 -L MFTLIST "$img"
  ntfs-3g "$img" "$work/mnt"
  m="$work/mnt"
  mkdir "$m/Pins"
  for k in $(seq 0 27); do mkdir "$m/d$k"; done
  pattern 1000 pin > "$work/pin"
  for i in $(seq 0 299); do cp "$work/pin" "$m/Pins/p$i"; done
  dd if=/dev/zero of="$m/filler" bs=4096 status=none 2>/dev/null || true
  sync
  for i in $(seq 0 299); do truncate -s 400 "$m/Pins/p$i"; done
  sync
  for k in $(seq 0 27); do
    for j in $(seq 0 4); do printf 'new %d %d\n' $k $j > "$m/d$k/f$j"; done
  done
  rm "$m/filler"
  pattern 20000 tail > "$m/Tail.bin"
  umount "$m"
  ntfsfix -n "$img" > /dev/null
  ntfsinfo -i 0 "$img" > "$work/mft.txt"
  grep -q 'attribute \$ATTRIBUTE_LIST (0x20) from mft record 0 ' "$work/mft.txt"
  grep -q 'attribute \$FILE_NAME (0x30) from mft record 16 ' "$work/mft.txt"
  xz -9e -c "$img" > "$out/ntfs-mft-attrlist.img.xz"
fi

ls -l "$out"/*.xz
