# Timing helpers of the benchmark scripts (sourced, not run).

# "wall-seconds cpu-seconds peak-KiB" of a command (its output is dropped).
timed() { /usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1 | awk '{ print $1, $2 + $3, $4 }'; }

# "wall-seconds cpu-seconds peak-KiB flush-seconds": `timed`, and the time the command spent in
# fsync and fdatasync (traced by strace through a seccomp filter, which stops it at those calls
# only). Installs strace when it is missing.
timedWithFlushes() {
    if ! command -v strace >/dev/null; then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends strace >&2
    fi
    local trace w c k
    trace=$(mktemp)
    read -r w c k < <(timed strace -f --seccomp-bpf -qq -e trace=fsync,fdatasync -T -o "$trace" "$@")
    echo "$w $c $k $(grep -o '<[0-9.]*>$' "$trace" | tr -d '<>' | awk '{ s += $1 } END { printf "%.2f", s }')"
    rm -f "$trace"
}
