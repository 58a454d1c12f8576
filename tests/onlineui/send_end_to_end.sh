#!/usr/bin/env bash
# The real program beside the reference service, started the way tools/run.sh starts them, on
# a virtual X server: a song opened, sent to the phone as a temporary ring, its order page
# shown in the embedded browser and photographed, the service stopped with the program.
#   send_end_to_end.sh SOURCE_DIR BIN_DIR SCREENSHOT
set -u
src=$1
bin=$2
shot=$3
command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing"; exit 77; }

work=$(mktemp -d "${CELDOMO_TEST_TMP:-/tmp}/send-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/Desktop"
export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_DATA_HOME=$work/data CELDOMO_AUDIO_DEVICE=null
export CELDOMO_INSTANCE_NAME=celdomo-send-e2e-$$
unset CELDOMO_RING_SERVICE CELDOMO_UPLOAD_SERVICE
fail() { echo "FAIL: $*"; cat "$work/program.log"; exit 1; }

# A free loopback port for the service.
for _ in $(seq 50); do
    # Below the system's ephemeral ports, which the other tests' connections may hold.
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
export CELDOMO_RINGSERVICE_PORT=$port

song="$work/周杰伦 - 晴天.wav"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=660:duration=4" -ac 2 "$song" ||
    fail "no song"
cat > "$work/steps.txt" <<STEPS
answer-open $song
click btnOpen
wait-song
click btnSendToPhone
wait-visible btnOK
sleep 200
click btnOK
wait-file $shot
sleep 1000
shot ${shot%.png}-main.png
quit
STEPS
# The order page runs as its own program; it photographs itself once loaded and closes.
# The service is the one of this build folder, as the program is.
CELDOMO_RINGSERVICE_BIN=$bin/ringservice \
CELDOMO_ORDERPAGE_SHOT=$shot CELDOMO_TEST_SCRIPT=$work/steps.txt timeout 120 xvfb-run -a \
    bash "$src/tools/with-ringservice.sh" "$bin/celdomo-scripted" >"$work/program.log" 2>&1 ||
    fail "program exit status $?"

store="$work/data/celdomo/ringservice"
ls "$store"/*.ring >/dev/null 2>&1 || fail "the service stored no ring in $store"
grep -q '^Song=%E6%99%B4%E5%A4%A9$' "$store"/*.txt || fail "song field: $(cat "$store"/*.txt)"
grep -q '^Singer=%E5%91%A8%E6%9D%B0%E4%BC%A6$' "$store"/*.txt || fail "singer field"
[ -s "$shot" ] && [ -s "${shot%.png}-main.png" ] || fail "no screenshot"
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "the service outlived the program"
echo "ok"
