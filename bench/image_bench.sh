#!/usr/bin/env bash
# Photo conversion benchmark: a set of 12-megapixel JPEGs (half with Exif orientation 6)
# converted to a 2048-pixel longest side at quality 80 as JPEG, HEIC and WebP, N at a
# time, by kestrum-bench (one process), by vipsthumbnail and by ImageMagick's convert
# (one process per file), with the same parallelism. Prints wall and CPU seconds and
# the ratios.
#   bench/image_bench.sh [BUILD_DIR] [FILES] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
count=${2:-8}
jobs=${3:-4}

bash scripts/setup.sh --bench
[ -x "$build/bin/kestrum-bench" ] || bash scripts/build.sh "$build" release
bench=$PWD/$build/bin/kestrum-bench
# The distribution's convert, not a wrapper earlier on the PATH.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=$(command -v convert)

work=$(mktemp -d /tmp/kestrum-bench-images.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

echo "== making $count 4000x3000 JPEGs in $work/in"
for i in $(seq 1 "$count"); do
  f="$work/in/photo-$i.jpg"
  # Smooth shapes, fine texture and sensor noise: a photo-like amount of detail.
  vips perlin "$work/a.v" 4000 3000 --cell-size 420 --seed "$i"
  vips perlin "$work/b.v" 4000 3000 --cell-size 60 --seed "$((i + 100))"
  vips gaussnoise "$work/n.v" 4000 3000 --sigma 9 --mean 0 --seed "$i"
  vips bandjoin "$work/a.v $work/b.v $work/a.v" "$work/abc.v"
  vips linear "$work/abc.v" "$work/l.v" "150 70 110" "128 120 110"
  vips add "$work/l.v" "$work/n.v" "$work/ln.v"
  vips cast "$work/ln.v" "$f[Q=92]" uchar
  exiftool -q -q -overwrite_original -Make=Kestrum -Model=Bench -DateTimeOriginal="2024:05:06 07:08:09" \
    -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E "$f"
  if [ $((i % 2)) -eq 0 ]; then exiftool -q -q -overwrite_original -Orientation#=6 "$f"; fi
done
rm -f "$work"/*.v
du -sh "$work/in" | sed 's/^/input: /'

TIMEFORMAT='%R %U %S'
# Runs a command and prints "wall cpu" (cpu = user + system of it and its children).
measure() {
  local t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 | tail -1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.2f %.2f\n", a[1], a[2] + a[3] }'
}
outputBytes() { du -sb "$1" | cut -f1; }

files=("$work"/in/*.jpg)
declare -A wall cpu size
run() {  # name dir command...
  local name=$1 dir=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  read -r w c < <(measure "$@")
  wall[$name]=$w
  cpu[$name]=$c
  size[$name]=$(outputBytes "$dir")
  printf '%-24s wall %7.2f s  cpu %7.2f s  out %10d bytes\n' "$name" "$w" "$c" "${size[$name]}"
}

echo "== $count files, $jobs at a time, longest side 2048, quality 80"
for format in jpeg heic webp; do
  ext=$format; [ "$format" = jpeg ] && ext=jpg
  run "kestrum $format" "$work/out-k-$format" \
    "$bench" convert --image-format "$format" --level medium --jobs "$jobs" --out "$work/out-k-$format" "${files[@]}"
  run "vipsthumbnail $format" "$work/out-v-$format" \
    bash -c 'printf "%s\0" "${@:3}" | xargs -0 -P "$2" -n 1 vipsthumbnail -s 2048 -o "$1/%s.'"$ext"'[Q=80]"' \
    _ "$work/out-v-$format" "$jobs" "${files[@]}"
  if [ "$format" = webp ]; then
    # The converter's WebP uses libwebp's sharp RGB-to-YUV conversion; this is
    # vipsthumbnail with the same setting.
    run "vipsthumbnail webp-sharp" "$work/out-s-$format" \
      bash -c 'printf "%s\0" "${@:3}" | xargs -0 -P "$2" -n 1 vipsthumbnail -s 2048 -o "$1/%s.webp[Q=80,smart_subsample]"' \
      _ "$work/out-s-$format" "$jobs" "${files[@]}"
  fi
  if [ "$format" != heic ]; then
    run "convert $format" "$work/out-m-$format" \
      bash -c 'printf "%s\0" "${@:4}" | xargs -0 -P "$2" -I{} sh -c '"'"'"$0" "$1" -auto-orient -resize 2048x2048 -quality 80 "$2/$(basename "$1" .jpg).'"$ext"'"'"'"' "$3" {} "$1"' \
      _ "$work/out-m-$format" "$jobs" "$magick" "${files[@]}"
  fi
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "== ratios (wall time; below 1 means kestrum is faster)"
for format in jpeg webp; do
  echo "$format: kestrum / vipsthumbnail $(ratio "${wall[kestrum $format]}" "${wall[vipsthumbnail $format]}"), convert / kestrum $(ratio "${wall[convert $format]}" "${wall[kestrum $format]}")"
done
echo "webp: kestrum / vipsthumbnail with sharp YUV $(ratio "${wall[kestrum webp]}" "${wall[vipsthumbnail webp-sharp]}")"
echo "heic: kestrum / vipsthumbnail $(ratio "${wall[kestrum heic]}" "${wall[vipsthumbnail heic]}"), output size kestrum / vipsthumbnail $(ratio "${size[kestrum heic]}" "${size[vipsthumbnail heic]}")"
