#!/bin/bash
# Starts the installed program as a desktop does from its menu entry (gio launch runs the entry's
# Exec command), in a home folder of the test's own, and checks that its window opens with the
# page and carries the WM class that matches the entry; then ends it as a session would.
# Runs on a display and a session bus of the caller's (debian_package.sh).
#   installed_program_window.sh <installed menu entry> <home folder to make>
set -euo pipefail
entry=$1
home=$2
identifier=$(basename "$entry" .desktop)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
# Bounds for a busy machine; every wait below ends as soon as what it waits for happens.
wait_seconds=120

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# A stand-in yt-dlp in the home folder's bin/: started from the menu, the program works in the
# home folder and takes this one before the packaged one. The page asks for its version as soon
# as its script runs, which tells that the page is up and reaches the program.
mkdir -p "$home/bin"
cat >"$home/bin/yt-dlp" <<EOF
#!/bin/sh
echo "\$*" >>"$home/yt-dlp-calls"
echo 2099.01.01
EOF
chmod +x "$home/bin/yt-dlp"

program=
end_program() {
  [[ -n $program ]] || return 0
  kill -TERM "$program" 2>/dev/null || return 0
  for ((i = 0; i < 10 * wait_seconds; i++)); do
    running "$program" || return 0
    sleep 0.1
  done
  kill -KILL "$program" 2>/dev/null || true
  fail "the program did not end on SIGTERM"
}
trap end_program EXIT
# Whether a process runs; a zombie whose new parent has not reaped it yet counts as ended.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ ${stat##*) } != Z* ]]
}

cd "$home"
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
gio launch "$entry" || fail "gio could not launch $entry"

# The program's top-level window: the one titled Clipwarden that carries a WM class.
window=
for ((i = 0; i < 10 * wait_seconds; i++)); do
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Clipwarden"/ { print $1 }'); do
    if xprop -id "$id" WM_CLASS 2>/dev/null | grep -q '='; then
      window=$id
      break 2
    fi
  done
  sleep 0.1
done
[[ -n $window ]] || fail "no window titled Clipwarden opened within $wait_seconds s"

program=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = //p')
[[ -n $program ]] || fail "the window names no process"
[[ $(readlink "/proc/$program/exe") == /usr/bin/clipwarden ]] ||
  fail "the window belongs to $(readlink "/proc/$program/exe"), not to the installed /usr/bin/clipwarden"

# Docks and task switchers match a window to its menu entry through the WM class: its instance is
# the entry's name and its class the entry's StartupWMClass.
class=$(xprop -id "$window" WM_CLASS)
echo "window $window of process $program: $class"
[[ -n $wm_class ]] || fail "the menu entry names no StartupWMClass"
[[ $class == "WM_CLASS(STRING) = \"$identifier\", \"$wm_class\"" ]] ||
  fail "the WM class does not match the menu entry $identifier (StartupWMClass=$wm_class)"

for ((i = 0; i < 10 * wait_seconds; i++)); do
  grep -q -- "^--version\b" "$home/yt-dlp-calls" 2>/dev/null && break
  running "$program" || fail "the program ended before its page asked for the tools"
  sleep 0.1
done
grep -q -- "^--version\b" "$home/yt-dlp-calls" 2>/dev/null ||
  fail "the page did not ask the program for yt-dlp's version within $wait_seconds s"
running "$program" || fail "the program ended"
echo "the page runs in the window and reached the program"
