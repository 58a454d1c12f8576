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
