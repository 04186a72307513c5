# Sourced by the scripts that run windows under a virtual X server (tools/screenshots.sh,
# bench/startup.sh).
#
#   start_xvfb DISPLAY SCREEN LOG
#
# Starts Xvfb on display DISPLAY (empty: the first free one from 99 on) with a screen of SCREEN
# (such as 1024x768x24), its output in LOG, and waits until it takes connections. Sets
# xvfb_display to the display's number and xvfb_pid to the server's process; the caller ends it.
start_xvfb() {
    xvfb_display=$1
    if [ -z "$xvfb_display" ]; then
        xvfb_display=99
        while [ -e "/tmp/.X11-unix/X$xvfb_display" ] || [ -e "/tmp/.X$xvfb_display-lock" ]; do
            xvfb_display=$((xvfb_display + 1))
        done
    fi
    Xvfb ":$xvfb_display" -screen 0 "$2" -nolisten tcp >"$3" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$xvfb_display" ] && break
        sleep 0.1
    done
}
