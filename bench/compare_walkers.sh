#!/bin/bash
# Before/after comparison of two image walkers (walk_image builds) over a set
# of images: a change to how folders are listed must leave legal volumes read
# whole and byte-equal.
#
#   compare_walkers.sh [-o REPORT] OLD_WALKER NEW_WALKER IMAGE_OR_FOLDER...
#
# A folder stands for the images in it (every file except *.manifest, *.txt,
# *.log, *.md, *.sha256, *.args, *.tsv, *.details and this run's report; *.xz
# is unpacked into the scratch folder first).
# Each walker runs as `walker ARGS IMAGE DEST`, timed and capped as in
# walker_bench.sh: TIMEOUT seconds (default here 600) and an address space of
# AS_LIMIT bytes (default 3000000000). ARGS are the words of STEM.args where
# there is one (STEM: the image's path less its last extension, and less .xz),
# else the raw geometry dialog's defaults for the file's size (--geometry
# 0,SECTORS,16,63,512: asked for flat disks only, so harmless for containers
# and floppies).
#
# Per image the report gives
#   the exit status of each walker (124: timed out),
#   whether their standard outputs (volume list and tree) are identical,
#   whether their extracted trees are identical (paths, kinds, sizes, sha256),
#   whether NEW's extraction matches the source, where the image has one:
#     STEM.manifest (or IMAGE.manifest) describes volume 0, STEM.vN.manifest
#     volume N, a folder STEM.src/ is volume 0's source files; manifest lines
#     are "d PATH", "f SHA256 SIZE PATH" or "l PATH", PATH relative to the
#     volume's root, sorted by byte value,
#   each walker's wall time and NEW's peak resident memory.
# The first lines of every difference go to REPORT.details (REPORT defaults
# to compare_walkers.report in the current folder; it is a tab-separated
# table). Exits 0 only when for every image NEW ended with status 0, both
# printed the same and extracted the same, and NEW matches every source.
#
# The extracted trees go to a scratch folder under ${TMPDIR:-/tmp}, removed
# after each image and on exit. Over the legal-volume corpus:
#   bench/compare_walkers.sh -o /tmp/cmp.tsv OLD/tests/walk_image NEW/tests/walk_image /work/legal
set -eu
report=compare_walkers.report
while getopts o: opt; do
  case $opt in
    o) report=$OPTARG ;;
    *) sed -n '2,/^set -eu/p' "$0" | sed 's/^# \{0,1\}//;$d' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
  sed -n '2,/^set -eu/p' "$0" | sed 's/^# \{0,1\}//;$d' >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
for w in "$old" "$new"; do [ -x "$w" ] || { echo "not a walker: $w" >&2; exit 2; }; done
. "$(dirname "${BASH_SOURCE[0]}")/walker_bench.sh"
export TIMEOUT=${TIMEOUT:-600} AS_LIMIT=${AS_LIMIT:-3000000000}

work=$(mktemp -d "${TMPDIR:-/tmp}/compare_walkers.XXXXXX")
trap 'rm -rf "$work"' EXIT
details=$report.details
: > "$details"

images=()
report_path=$(realpath "$report")
for a in "$@"; do
  if [ -d "$a" ]; then
    while IFS= read -r f; do
      case $(realpath "$f") in "$report_path" | "$report_path.details") continue ;; esac
      images+=("$f")
    done < <(find "$a" -maxdepth 1 -type f ! -name '*.manifest' ! -name '*.txt' ! -name '*.log' ! -name '*.md' \
      ! -name '*.sha256' ! -name '*.args' ! -name '*.tsv' ! -name '*.details' | sort)
  else
    images+=("$a")
  fi
done

# tree_manifest FOLDER OUT: the manifest of an extracted or source tree (empty
# when there is no such folder).
tree_manifest() {
  if [ -d "$1" ]; then
    python3 "$(dirname "${BASH_SOURCE[0]}")/legal_corpus/fill_volume.py" manifest "$1" "$2"
  else
    : > "$2"
  fi
}

# seconds TIME_LOG: the wall time that /usr/bin/time -v logged, in seconds.
seconds() {
  sed -n 's/.*Elapsed (wall clock) time.*: //p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }'
}

# same A B LABEL: "yes" when the files are equal, else "no" and the first
# differing lines in the details.
same() {
  if cmp -s "$1" "$2"; then
    echo yes
  else
    echo no
    { echo "== $image_name: $3 ($(diff "$1" "$2" | grep -c '^[<>]') lines differ)"
      diff "$1" "$2" | grep '^[<>]' | head -10; } >> "$details"
  fi
}

# run_walker WALKER TAG: one capped, timed run into $work/TAG.
run_walker() {
  WALKER=$1
  walker_bench_run "$work/$2.stdout" "$image" "${walk_args[@]}" > "$work/$2.summary"
  eval "${2}_status=$walk_status"
  eval "${2}_wall=$(seconds "$work/time.log")"
  eval "${2}_rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.log")"
  [ "$walk_status" = 0 ] || { echo "== $image_name: $2 walker status $walk_status"; sed 's/^/  /' "$work/walk.err" | tail -5; } >> "$details"
  rm -rf "${work:?}/$2"
  mkdir -p "$work/out"
  mv "$work/out" "$work/$2"
}

printf 'image\told_status\tnew_status\tstdout_same\ttree_same\tnew_vs_source\told_wall_s\tnew_wall_s\tnew_max_rss_kb\n' > "$report"
failed=0
for src in "${images[@]}"; do
  image_name=$(basename "$src")
  stem=${src%.*}
  image=$src
  if [ "${src%.xz}" != "$src" ]; then
    image=$work/$(basename "${src%.xz}")
    xz -dc "$src" > "$image"
    stem=${src%.xz}
    stem=${stem%.*}
  fi
  if [ -f "$stem.args" ]; then
    read -r -a walk_args < "$stem.args"
  else
    walk_args=(--geometry "0,$(($(stat -L -c %s "$image") / 512)),16,63,512")
  fi
  run_walker "$old" old
  run_walker "$new" new
  stdout_same=$(same "$work/old.stdout" "$work/new.stdout" "standard output (< OLD, > NEW)")
  tree_manifest "$work/old" "$work/old.tree"
  tree_manifest "$work/new" "$work/new.tree"
  tree_same=$(same "$work/old.tree" "$work/new.tree" "extracted trees (< OLD, > NEW)")

  # Sources: each found manifest or source folder against NEW's volume.
  vs_source=
  sources=()
  for m in "$stem.manifest" "$src.manifest" "$stem".v*.manifest "$stem.src"; do [ -e "$m" ] && sources+=("$m"); done
  for m in ${sources[@]+"${sources[@]}"}; do
    volume=0
    case $m in *.v[0-9]*.manifest) volume=${m##*.v}; volume=${volume%.manifest} ;; esac
    if [ -d "$m" ]; then tree_manifest "$m" "$work/source"; else cp "$m" "$work/source"; fi
    tree_manifest "$work/new/$volume" "$work/volume"
    verdict=$(same "$work/source" "$work/volume" "source $(basename "$m") against NEW volume $volume (< source, > NEW)")
    vs_source+=${vs_source:+,}$verdict
  done
  vs_source=${vs_source:-none}

  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$image_name" "$old_status" "$new_status" "$stdout_same" \
    "$tree_same" "$vs_source" "$old_wall" "$new_wall" "$new_rss" >> "$report"
  printf '%-28s old %3s new %3s stdout %-3s tree %-3s source %-5s %8ss %8ss\n' "$image_name" "$old_status" \
    "$new_status" "$stdout_same" "$tree_same" "$vs_source" "$old_wall" "$new_wall"
  if [ "$new_status" != 0 ] || [ "$stdout_same" != yes ] || [ "$tree_same" != yes ] ||
    [[ "$vs_source" == *no* ]]; then
    failed=$((failed + 1))
  fi
  rm -rf "${work:?}/old" "${work:?}/new" "$work"/*.stdout "$work"/*.tree "$work/source" "$work/volume"
  [ "$image" = "$src" ] || rm -f "$image"
done
echo "$((${#images[@]} - failed)) passed, $failed failed (report: $report, differences: $details)"
[ $failed = 0 ]
