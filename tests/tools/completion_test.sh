#!/usr/bin/env bash
# ringcut's bash completion offers its options, the values of --preset and --format, and
# files elsewhere.
#   completion_test.sh SOURCE_DIR BIN_DIR
set -u
source_dir=$1
bin=$2
[ -f /usr/share/bash-completion/bash_completion ] || { echo "bash-completion missing"; exit 77; }
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1091
source "$source_dir/packaging/ringcut.bash-completion"
PATH=$bin:$PATH
fail() { echo "FAIL: $*"; exit 1; }
complete_line() {  # complete_line WORD...: the completions of the last word
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _ringcut
    printf '%s\n' "${COMPREPLY[@]}"
}
complete_line ringcut --ga | grep -qx -- --gain-db || fail "--ga does not offer --gain-db"
complete_line ringcut --ga | grep -qx -- --gain || fail "--ga does not offer --gain"
[ "$(complete_line ringcut --preset i)" = iphone ] || fail "--preset i does not give iphone"
[ "$(complete_line ringcut --format o | sort | tr '\n' ' ')" = "ogg opus " ] ||
    fail "--format o: $(complete_line ringcut --format o)"
[ "$(complete_line ringcut --type a)" = alarm ] || fail "--type a does not give alarm"
[ "$(complete_line ringcut --fade-shape e | sort | tr '\n' ' ')" = "equal-power exp " ] ||
    fail "--fade-shape e: $(complete_line ringcut --fade-shape e)"
complete_line ringcut --out | grep -qx -- --out-dir || fail "--out does not offer --out-dir"
[ "$(complete_line ringcut --peaks-format j)" = json ] || fail "--peaks-format j does not give json"
complete_line ringcut --he | grep -qx -- --help || fail "--he does not offer --help"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/song.mp3"
cd "$work" || fail "cd"
[ "$(complete_line ringcut so)" = song.mp3 ] || fail "files are not offered"
# A number is asked for, not a file.
for option in --candidates --pixels-per-second --start; do
    [ -z "$(complete_line ringcut "$option" so)" ] || fail "$option offers files"
done
echo ok
