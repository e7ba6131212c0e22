#!/bin/sh
# The wineserver that the tests of Windows executables share: `start PREFIX
# WINE` makes the prefix (the first start of wine takes seconds) and keeps a
# server running for it; `stop PREFIX WINE` ends the server and every process
# of that prefix.
set -e
# In the locale that the tests run wine in (windows_test.cc's under_wine).
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
server="$(dirname "$3")/wineserver"
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # It ends by itself a minute after its last process, should stop not
    # run; it holds no stream of the test, which would wait for it to close.
    # One that still runs for the prefix, from a run before, serves as well.
    "$server" -p60 < /dev/null > /dev/null 2>&1 || true
    "$3" wineboot -i < /dev/null > /dev/null 2>&1
    ;;
  stop)
    "$server" -k || true
    ;;
esac
