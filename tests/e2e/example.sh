#!/bin/sh
# Packs and plays the content guide's walk-through (docs/example), one step
# at a time: the package of step k starts the first k modules of its
# init.lua. Each step must log what it built; the last one is clicked. The
# pictures the guide promises are checked: after step 2 the label whole
# below the top edge with the room showing through the HUD's viewport, after
# step 4 the crate lying still.
#   example.sh PACKER BARE_PLAYER SOURCE_DIR WORKDIR
set -eu
packer=$1 bare=$2 src=$3 work=$4
. "$(dirname "$0")/lib.sh"
need xdotool xwininfo import convert compare
[ -x "$packer" ] && [ -x "$bare" ] || fail "no packer or player"
mkdir -p "$work"

expect1="example: lit scene with Box and Floor"
expect2="example: label says Click the box"
expect3="example: box waits for a click"
expect4="example: crate came to rest at height"
expect5="example: sound ready"

# shot FILE: the drawing area of $wid.
shot() { import -window root -crop "1024x768+$ox+$oy" +repage "$1"; }
# fraction FILE GEOMETRY EXPRESSION: the share of the pixels for which it holds.
fraction() { convert "$1" -crop "$2" +repage -fx "$3" -format '%[fx:mean]' info:; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

for step in 1 2 3 4 5; do
  content="$work/example-$step"
  rm -rf "$content"
  cp -r "$src/docs/example" "$content"
  # Keep the first $step require lines of startup.
  awk -v keep="$step" '/require\(/ { n++; if (n > keep) next } { print }' \
    "$src/docs/example/init.lua" >"$content/init.lua"
  "$packer" build "$content" "$src/content/keys/demo.key" -o "$work/example-$step.pkg" 2>"$work/pack.err" ||
    fail "step $step: packing: $(cat "$work/pack.err")"
  [ -s "$work/pack.err" ] && fail "step $step: the packer warns: $(cat "$work/pack.err")"
  "$packer" embed "$bare" "$work/example-$step.pkg" -o "$work/halvorin-example" >/dev/null || fail "embedding"

  log="$work/example-$step.err"
  "$work/halvorin-example" >/dev/null 2>"$log" &
  pid=$!
  i=1
  while [ "$i" -le "$step" ]; do
    eval "want=\$expect$i"
    waitlog "$want" 200 || fail "step $step: no '$want' in the log: $(cat "$log")"
    i=$((i + 1))
  done

  if [ "$step" -eq 2 ]; then
    findwindow 100
    origin
    sleep 1  # frames draw
    pic="$work/example-2.png"
    shot "$pic"
    # Nothing dark in the top rows: the label's box starts below the edge.
    top=$(fraction "$pic" 1024x30+0+0 'intensity < 0.6 ? 1 : 0')
    [ "$top" = 0 ] || fail "the label is cut at the top (dark fraction $top of the top rows)"
    # The box (dark) with the text (white) in it, near the top left.
    box=$(fraction "$pic" 240x44+28+36 'intensity < 0.6 ? 1 : 0')
    text=$(fraction "$pic" 240x44+28+36 'intensity > 0.95 ? 1 : 0')
    above "$box" 0.2 && above "$text" 0.01 || fail "no label at the top left (box $box, text $text)"
    # The HUD's viewport has no background: the room's sky shows through it.
    sky=$(fraction "$pic" 100x50+600+100 'abs(r - 0.75) < 0.03 && abs(b - 0.95) < 0.03 ? 1 : 0')
    [ "$sky" = 1 ] || fail "the room does not show through the HUD (sky fraction $sky)"
  fi
  if [ "$step" -eq 4 ]; then
    # The log said the crate rests: it lies on the floor right of the box
    # (orange there) and the picture there no longer changes.
    findwindow 100
    origin
    shot "$work/example-4a.png"
    sleep 1
    shot "$work/example-4b.png"
    crate=$(fraction "$work/example-4a.png" 320x260+600+220 'r > 0.6 && b < 0.4 ? 1 : 0')
    above "$crate" 0.05 || fail "no crate right of the box (orange fraction $crate)"
    moved=$(compare -metric AE -crop 320x260+600+220 "$work/example-4a.png" "$work/example-4b.png" null: 2>&1 || true)
    [ "$moved" = 0 ] || fail "the crate still moves after it came to rest ($moved pixels changed)"
  fi
  if [ "$step" -eq 5 ]; then
    findwindow 100
    origin
    # The box stands in the middle of the picture.
    xdotool mousemove $((ox + 512)) $((oy + 400))
    sleep 0.3
    xdotool click 1
    waitlog "example: click sound at the box" 200 || fail "no sound on the click: $(cat "$log")"
    waitlog "example: box clicked 1 time" 200 || fail "the click did not reach the box: $(cat "$log")"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "step $step: ok"
done
echo "example: all steps played"
