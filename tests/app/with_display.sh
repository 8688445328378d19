#!/bin/sh
# Runs a test program on the current X display, or on a private Xvfb when there is
# none. With --private it always gets a private Xvfb: a program that finds windows
# by title must not meet the windows of tests running beside it.
private=0
if [ "$1" = "--private" ]; then
  private=1
  shift
fi
if [ -n "$DISPLAY" ] && [ $private -eq 0 ]; then
  exec "$@"
fi
# -noreset: the server must not restart each time its last client goes.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
