#!/usr/bin/env bash
# Runs a command as a screen reader's user runs the program: on a display of
# its own (Xvfb), in a D-Bus session with the AT-SPI bus up and accessibility
# switched on, so that Qt's own AT-SPI bridge serves the accessible objects,
# and the screen reader beside the command (build/bench/screen_reader) listens
# and asks as a reader does.
#   bench/with_screen_reader_bus.sh build/bench/paging_bench
set -euo pipefail
"$(dirname "$0")/setup.sh"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  bus=$!
  trap "kill $bus 2>/dev/null" EXIT
  for i in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
  done
  dbus-send --session --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true || true
  dbus-send --session --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:ScreenReaderEnabled variant:boolean:true || true
  reader="$(dirname "$1")/screen_reader"
  if [ -x "$reader" ]; then
    "$reader" > /dev/null &
    trap "kill $bus $! 2>/dev/null" EXIT
    sleep 0.5
  fi
  QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
' bash "$@"
