#!/usr/bin/env bash
# Peak memory of photo conversion on the worst pictures each target lets through:
# salt-and-pepper noise (nothing for an encoder to share, so its buffers and coded
# data are as large as they get) at quality 1 and full size, at the largest size
# the memory budget allows, turned and with alpha where that costs more. Each case
# is converted once alone and once as four pictures at once (kestrum-bench convert
# --jobs 4, as the image limiter allows on large machines); the peak resident
# memory of the whole process is read with /usr/bin/time -v, and every file
# written is opened. The four together must stay under 2 GiB.
#   bench/image_memory.sh [BUILD_DIR] [CASE...]
# CASE: jpeg png tiff webp webp-alpha heic avif (default: all). Takes about half an
# hour for all on 8 cores; the pictures take about 3 GB in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(jpeg png tiff webp webp-alpha heic avif)

bash scripts/setup.sh --bench
[ -x "$build/bin/kestrum-bench" ] || bash scripts/build.sh "$build" release
bench=$PWD/$build/bin/kestrum-bench

work=$(mktemp -d /tmp/kestrum-image-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT

# noise WIDTH HEIGHT BANDS FILE: independent salt-and-pepper noise in every band.
noise() {
  local width=$1 height=$2 bands=$3 file=$4 joined=()
  for b in $(seq 1 "$bands"); do
    vips gaussnoise "$work/g.v" "$width" "$height" --sigma 1000 --mean 128
    vips cast "$work/g.v" "$work/band$b.v" uchar
    joined+=("$work/band$b.v")
  done
  vips bandjoin "${joined[*]}" "$work/joined.v"
  vips copy "$work/joined.v" "$file[compression=1]"
  rm -f "$work"/*.v
}

declare -A picture description
picture_for() {  # CASE -> the path of its picture, made once
  case $1 in
    jpeg|png|tiff)
      # 200 megapixels (the decoder's limit) with alpha, stored turned: libvips
      # holds it whole while it turns it.
      description[$1]="14142x14142 RGBA noise, orientation 6"
      picture[$1]=$work/turned-alpha.png
      if [ ! -f "${picture[$1]}" ]; then
        noise 14142 14142 4 "${picture[$1]}"
        exiftool -q -q -overwrite_original -Orientation#=6 "${picture[$1]}"
      fi ;;
    webp)
      description[$1]="11400x11400 RGB noise"
      picture[$1]=$work/rgb-130mp.png
      [ -f "${picture[$1]}" ] || noise 11400 11400 3 "${picture[$1]}" ;;
    webp-alpha)
      description[$1]="7200x7200 RGBA noise"
      picture[$1]=$work/rgba-52mp.png
      [ -f "${picture[$1]}" ] || noise 7200 7200 4 "${picture[$1]}" ;;
    heic)
      description[$1]="7800x7800 RGB noise"
      picture[$1]=$work/rgb-61mp.png
      [ -f "${picture[$1]}" ] || noise 7800 7800 3 "${picture[$1]}" ;;
    avif)
      description[$1]="8000x8000 RGB noise"
      picture[$1]=$work/rgb-64mp.png
      [ -f "${picture[$1]}" ] || noise 8000 8000 3 "${picture[$1]}" ;;
    *) echo "unknown case $1" >&2; exit 2 ;;
  esac
}

printf '%-11s %-36s %5s %10s %8s  %s\n' target picture jobs "peak MiB" "wall s" result
for c in "${cases[@]}"; do
  picture_for "$c"
  format=${c%-alpha}
  for jobs in 1 4; do
    files=()
    for i in $(seq 1 "$jobs"); do files+=("${picture[$c]}"); done
    out=$work/out-$c-$jobs
    mkdir -p "$out"
    /usr/bin/time -v -o "$work/time.txt" "$bench" convert --image-format "$format" --level custom \
      --max-side 0 --quality 1 --jobs "$jobs" --out "$out" "${files[@]}" > "$work/log.txt" 2>&1 || true
    peak=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$work/time.txt")
    wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.1f", s}' "$work/time.txt")
    result=$(grep '^files ' "$work/log.txt" | sed 's/;.*//' | cut -d, -f2-4 | sed 's/^ //')
    # Every file written must open (a WebP retried after an overflow is written anew).
    unreadable=0
    while IFS= read -r -d '' file; do
      vipsheader "$file" > /dev/null 2>&1 || unreadable=$((unreadable + 1))
    done < <(find "$out" -type f -print0)
    [ "$unreadable" -eq 0 ] || result="$result, $unreadable unreadable"
    printf '%-11s %-36s %5d %10s %8s  %s\n' "$c" "${description[$c]}" "$jobs" "$peak" "$wall" "$result"
    rm -rf "$out"
  done
done
