#!/usr/bin/env bash
# The window program's figures: time from starting it (build/bin/celdomo-scripted, the same
# program with the test driver that reports the moments) to its first painted
# window (goal < 400 ms), and its resident memory with a 10-minute MP3 open and playing
# (goal < 80 MiB). One virtual X server serves every run, so its own start is not counted.
#   bash bench/app_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
[ -x "$bin/celdomo-scripted" ] ||
    { echo "no $bin/celdomo-scripted: it is built with the tests (BUILD_TESTING=ON)"; exit 1; }
work=$(mktemp -d)
cleanup() { [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work CELDOMO_AUDIO_DEVICE=null
export CELDOMO_INSTANCE_NAME=celdomo-bench-$$

exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/displayfd")

printf 'first-paint\nquit\n' > "$work/paint.txt"
times=()
for run in 1 2 3 4 5 6; do
    t0=$(date +%s%3N)
    painted=$(CELDOMO_TEST_SCRIPT=$work/paint.txt "$bin/celdomo-scripted" 2>/dev/null |
              awk '/first-paint-epoch-ms/ { print $2 }')
    [ $run -eq 1 ] && continue  # the first run warms the file cache
    times+=($((painted - t0)))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "start to first painted window: median ${median} ms (runs: ${sorted}) goal < 400 ms"

ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=600" -ac 2 -b:a 128k \
    "$work/ten.mp3"
cat > "$work/play.txt" <<STEPS
answer-open $work/ten.mp3
click btnOpen
wait-song
sleep 5000
rss
quit
STEPS
rss=$(CELDOMO_TEST_SCRIPT=$work/play.txt "$bin/celdomo-scripted" 2>/dev/null | awk '/rss-kb/ { print $2 }')
echo "resident memory, 10-minute MP3 open and playing: $((rss / 1024)) MiB (${rss} kB) goal < 80 MiB"

# From the song's opening (the scan starts with it) to the first waveform with slices in the
# section bar, and the bytes of that overview per open song.
cat > "$work/peaks.txt" <<STEPS
answer-open $work/ten.mp3
click btnOpen
wait-song
first-peaks
quit
STEPS
peaks=$(CELDOMO_TEST_SCRIPT=$work/peaks.txt "$bin/celdomo-scripted" 2>/dev/null)
first=$(awk '/first-peaks-ms/ { print $2 }' <<< "$peaks")
bytes=$(awk '/overview-bytes/ { print $2 }' <<< "$peaks")
[ -n "$first" ] || { echo "no first waveform reported"; exit 1; }
echo "song opened to first waveform: ${first} ms goal < 50 ms;" \
     "overview $((bytes / 1024)) KiB per song (goal for all the scan adds < 4 MiB)"

# The embedded browser needs a shared OpenGL context from the start; on a machine without a GPU
# that loads the software renderer. The same two figures without it show the rest's share.
painted=$(QT_XCB_GL_INTEGRATION=none CELDOMO_TEST_SCRIPT=$work/paint.txt "$bin/celdomo-scripted" \
          2>/dev/null | awk '/first-paint-epoch-ms/ { print $2 }')
t0=$(date +%s%3N)
painted=$(QT_XCB_GL_INTEGRATION=none CELDOMO_TEST_SCRIPT=$work/paint.txt "$bin/celdomo-scripted" \
          2>/dev/null | awk '/first-paint-epoch-ms/ { print $2 }')
rss=$(QT_XCB_GL_INTEGRATION=none CELDOMO_TEST_SCRIPT=$work/play.txt "$bin/celdomo-scripted" 2>/dev/null |
      awk '/rss-kb/ { print $2 }')
echo "without OpenGL (QT_XCB_GL_INTEGRATION=none): first paint $((painted - t0)) ms," \
     "resident memory $((rss / 1024)) MiB"
