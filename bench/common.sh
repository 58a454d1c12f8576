# Sourced by the bench scripts, from the top of the tree: $build (the first argument, default
# build), `need TOOL...` and `need_built FILE...` that stop with the fix when something is
# missing, and $work, a scratch folder removed on exit.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
    done
}
need_built() {
    local file
    for file in "$@"; do
        [ -x "$file" ] || { echo "bench: $file not built" >&2; exit 1; }
    done
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# music_songs: $work/ten.wav and ten.mp3 (ten minutes of frozen-bubble-data's three tunes,
# 192 kbit/s) and long.mp3 (103 minutes: ten copies of it without information frames joined
# with three minutes more, one long stream).
music_songs() {
    local music=/usr/share/games/frozen-bubble/snd
    need ffmpeg lame
    [ -r "$music/frozen-mainzik-1p.ogg" ] || { echo "bench: frozen-bubble-data is missing" >&2; exit 1; }
    ffmpeg -v error -y -i "$music/frozen-mainzik-1p.ogg" -i "$music/frozen-mainzik-2p.ogg" \
        -i "$music/introzik.ogg" -filter_complex \
        "[0:a][1:a][2:a][0:a][1:a]concat=n=5:v=0:a=1,atrim=0:600,aresample=44100" -ac 2 \
        -c:a pcm_s16le "$work/ten.wav"
    lame --quiet -b 192 "$work/ten.wav" "$work/ten.mp3"
    lame --quiet -t -b 192 "$work/ten.wav" "$work/plain.mp3"
    ffmpeg -v error -y -i "$work/ten.wav" -t 180 "$work/three.wav"
    lame --quiet -t -b 192 "$work/three.wav" "$work/three.mp3"
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/plain.mp3"; done >"$work/long.mp3"
    cat "$work/three.mp3" >>"$work/long.mp3"
    rm -f "$work/three.wav" "$work/plain.mp3" "$work/three.mp3"
}
