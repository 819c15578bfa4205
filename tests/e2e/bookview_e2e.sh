#!/usr/bin/env bash
# The real viewer on a real X server: copied beside a book bound by the
# sample book tool, it must show the book's title as its caption, draw the
# title page, light a button under the mouse and follow it on a click; and
# without a book beside it, it must end at once without a word.
#
#   bookview_e2e.sh <bookview> <bookview_sample_book> <sample pictures folder>
set -uo pipefail

viewer=$1 binder_tool=$2 pictures=$3

if [ -z "${QUILLANE_E2E_INSIDE:-}" ]; then
  for tool in xvfb-run xdotool xwininfo xprop import convert; do
    if ! command -v "$tool" > /dev/null; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
  QUILLANE_E2E_INSIDE=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Waits up to five seconds for the viewer's window; prints its id.
find_window() {
  local id
  for _ in $(seq 50); do
    id=$(xdotool search --pid "$viewer_pid" --name "Quillane" 2> /dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# The colour of one pixel of the screen as "r,g,b".
pixel() {
  import -window root "$work/shot.png" || fail "no screenshot"
  convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}

# True when "r,g,b" lies within 12 of the expected channels (the pictures
# went through JPEG).
near() {
  local IFS=, got want i d
  read -r -a got <<< "$1"
  read -r -a want <<< "$2"
  for i in 0 1 2; do
    d=$((got[i] - want[i]))
    (( d >= -12 && d <= 12 )) || return 1
  done
}

# Looks again for up to five seconds: a slow machine may draw a tick late.
expect_pixel() {  # client x, client y, expected r,g,b, what
  local got
  for _ in $(seq 50); do
    got=$(pixel $((origin_x + $1)) $((origin_y + $2)))
    near "$got" "$3" && return 0
    sleep 0.1
  done
  fail "$4: pixel ($1, $2) is $got, expected about $3"
}

# --- the viewer beside its book ---------------------------------------------
mkdir -p "$work/shelf"
cp "$viewer" "$work/shelf/tale"
"$binder_tool" "$pictures" "$work/pages" "$work/shelf/tale.dll" || fail "the book was not bound"

"$work/shelf/tale" 2> "$work/stderr" &
viewer_pid=$!
window=$(find_window) || fail "no viewer window appeared"

for _ in $(seq 50); do
  title=$(xprop -id "$window" _NET_WM_NAME)
  [[ "$title" == *'"Quillane 見本の本"'* ]] && break
  sleep 0.1
done
[[ "$title" == *'"Quillane 見本の本"'* ]] || fail "caption: $title"
# The program's icon travels in its resources: the window carries it.
xprop -id "$window" _NET_WM_ICON | grep -q "Icon (" || fail "the window has no icon"

for _ in $(seq 50); do
  geometry=$(xwininfo -id "$window")
  origin_x=$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$geometry")
  origin_y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$geometry")
  [ "$origin_x" = 192 ] && [ "$origin_y" = 107 ] && grep -q IsViewable <<< "$geometry" && break
  sleep 0.1
done
grep -q "Width: 640" <<< "$geometry" && grep -q "Height: 500" <<< "$geometry" ||
  fail "client area: $geometry"
# No window manager runs here, so the frame is the client area itself.
[ "$origin_x" -eq 192 ] && [ "$origin_y" -eq 107 ] || fail "position: ($origin_x, $origin_y)"

expect_pixel 20 20 "70,110,170" "title page background"
expect_pixel 240 300 "90,120,170" "start button, not hovered"

# Hover the start button: its lit picture appears within a tick or two.
xdotool mousemove $((origin_x + 320)) $((origin_y + 315))
expect_pixel 240 300 "240,190,60" "start button under the mouse"

# A click follows it to page 1 (sky at the top, grass at the bottom).
xdotool click 1
expect_pixel 20 60 "170,215,240" "page 1 sky"
expect_pixel 20 380 "110,170,80" "page 1 grass"

# Back, along the bottom of the page, returns to the title page.
xdotool mousemove $((origin_x + 80)) $((origin_y + 440))
sleep 0.5
xdotool click 1
expect_pixel 20 20 "70,110,170" "title page again after back"

kill "$viewer_pid"
wait "$viewer_pid" 2> /dev/null
viewer_pid=

# --- no book beside the viewer -----------------------------------------------
mkdir -p "$work/alone"
cp "$viewer" "$work/alone/tale"
timeout 10 "$work/alone/tale" > "$work/alone.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "without a book the viewer ended with status $status"
if grep -v "XDG_RUNTIME_DIR" "$work/alone.out" | grep -q .; then
  fail "without a book the viewer said: $(cat "$work/alone.out")"
fi
mkdir "$work/alone/tale.dll"
timeout 10 "$work/alone/tale" > /dev/null 2>&1 || fail "a folder named like the book was taken for one"

echo "PASS"
