#!/bin/sh
# Rebuilds the small NTFS test volumes of this folder (needs root, ntfs-3g,
# attr and xz). The tests only read the committed .img.xz files.
#   ntfs-64k:  64 KiB clusters, so index records (4 KiB) are smaller than a
#              cluster and sub-node VCNs count 512-byte blocks.
#   ntfs-512:  512-byte clusters, index records of 8 clusters; a compressed
#              file and one in 140 fragments.
set -eu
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

# --- ntfs-512 ---------------------------------------------------------------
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
ls -l "$out"/*.xz
