#!/bin/sh
# wine-services.sh start|stop STATE_DIR
# start: an Xvfb for the wine desktop, then wineserver (it stays until
# stopped) and the prefix's services. Every stream goes to /dev/null: wine's
# services outlive this script and would otherwise hold ctest's pipes open.
# stop: ends both, the Xvfb by its PID.
set -u
state="$2"
mkdir -p "$state" "$WINEPREFIX"
case "$1" in
  start)
    if [ -s "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
      DISPLAY="$(cat "$state/display")"
    else
      rm -f "$state/display" "$state/display.n"
      Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$state/display.n" </dev/null >/dev/null 2>&1 &
      echo $! >"$state/xvfb.pid"
      tries=0
      while [ ! -s "$state/display.n" ] && [ "$tries" -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
      [ -s "$state/display.n" ] || { echo "Xvfb did not start" >&2; exit 1; }
      DISPLAY=":$(cat "$state/display.n")"
      echo "$DISPLAY" >"$state/display"
    fi
    export DISPLAY
    wineserver -p </dev/null >/dev/null 2>&1 # fails when one runs already, which is as good
    # A first wineboot of a new prefix can fail once on a busy machine
    # (services that start late); a second one on the same prefix finishes
    # it. Its own output says why when that fails too.
    if ! wineboot </dev/null >"$state/wineboot.log" 2>&1; then
      wineserver -k </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
      wineserver -p </dev/null >/dev/null 2>&1
      if ! wineboot </dev/null >>"$state/wineboot.log" 2>&1; then
        echo "wineboot failed twice in $WINEPREFIX; the last of its output ($state/wineboot.log):" >&2
        tail -n 20 "$state/wineboot.log" >&2
        df -h "$WINEPREFIX" >&2
        exit 1
      fi
    fi
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    if [ -s "$state/xvfb.pid" ]; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null
      rm -f "$state/xvfb.pid"
    fi
    ;;
esac
exit 0
