#!/usr/bin/env bash
# scripts/start.sh in a fresh copy of the checkout (the files a clone gets, uncommitted edits
# included): it builds the program and nothing else, says that it starts it, and starts it; run
# again in a network namespace with no network, it builds nothing and starts it again.
# Both runs have no display, so the program itself ends with its "cannot open the display"
# message: that it prints it shows start.sh got as far as starting the program.
# Tests reach no network, so the npm packages are copied from the checkout and the first run is
# offline too; everything else that start.sh installs is installed already (scripts/test.sh).
#   start_in_fresh_clone.sh <checkout>
set -euo pipefail
checkout=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/clipwarden-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# No network: a new network namespace; without root, inside a new user namespace.
offline=(unshare -n)
[ "$(id -u)" -eq 0 ] || offline=(unshare -r -n)
"${offline[@]}" true || fail "cannot make a network namespace with: ${offline[*]}"

clone=$work/clipwarden
mkdir "$clone" "$work/home"
git -C "$checkout" ls-files -z --cached --others --exclude-standard |
  tar -C "$checkout" --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$clone"
cp -a "$checkout/node_modules" "$clone/"

run_start() {  # log file
  local started=$SECONDS status=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
    XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    "${offline[@]}" "$clone/scripts/start.sh" >"$1" 2>&1 || status=$?
  echo "$(basename "$1" .log): exit $status after $((SECONDS - started)) s, $(wc -l <"$1") lines of output"
}
show() { echo "--- $1 (last 40 lines)"; tail -n 40 "$1"; }
# The announcement, then the program's own message: start.sh reached the program.
check_started() {  # log file
  grep -qx 'start: starting Clipwarden (build/clipwarden)' "$1" || { show "$1"; fail "start.sh did not say that it starts the program"; }
  sed -n '/^start: starting Clipwarden/,$p' "$1" | grep -q 'cannot open the display' ||
    { show "$1"; fail "the program did not run after the announcement"; }
}

run_start "$work/first-run.log"
check_started "$work/first-run.log"
[ -x "$clone/build/clipwarden" ] || fail "build/clipwarden was not built"

# Everything ninja built is the program, one of its inputs, the page's build folder (a by-product
# of the asset table's step) or CMake's check of its globs: no test, fuzz target or Windows library.
cd "$clone/build"
absolute() { sed "s|^\([^/]\)|$PWD/\1|" | sort -u; }
ninja -t inputs clipwarden | absolute >"$work/inputs"
printf '%s\n' clipwarden web-dist CMakeFiles/cmake.verify_globs | absolute >>"$work/inputs"
awk -F'\t' 'NR > 1 { print $4 }' .ninja_log | absolute >"$work/built"
extra=$(comm -23 "$work/built" <(sort -u "$work/inputs"))
[ -z "$extra" ] || fail "the start command built what the program does not need:"$'\n'"$extra"
for folder in build/tests build/windows build/bench .cache; do
  [ ! -e "$clone/$folder" ] || fail "the start command made $folder"
done

run_start "$work/offline-run.log"
check_started "$work/offline-run.log"
grep -q 'ninja: no work to do' "$work/offline-run.log" || { show "$work/offline-run.log"; fail "the second run built again"; }
echo "PASS"
