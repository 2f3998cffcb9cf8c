#!/bin/sh
# Native work that runs as long as its content asks (a frame of millions of
# physics sub-steps, the load of a scene file of millions of triangles, the
# drawing of crossing transparent slabs) keeps the window's thread, yet
# Ctrl+Q closes the window within a second and ends the player; and the
# slabs draw their first frames within a second.
#   quit_native.sh PACKER BARE_PLAYER SCENEGEN SOURCE_DIR WORKDIR
set -eu
packer=$1 bare=$2 scenegen=$3 src=$4 work=$5
. "$(dirname "$0")/lib.sh"
# A player held by native work may not end on a plain kill.
fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; exit 1; }
need xdotool xwininfo
[ -x "$packer" ] && [ -x "$bare" ] && [ -x "$scenegen" ] || fail "no packer, player or scene generator"
mkdir -p "$work"

# The bound: a second; twice that for a sanitizer build, whose every step
# (the window's own teardown included) is several times slower.
limit=1000
ldd "$bare" 2>/dev/null | grep -q libasan && limit=2000

# quit NAME: Ctrl+Q to the player; fails unless its window closes within
# the bound and the player ends.
quit() {
  ctrlq "$limit" window || fail "$1: Ctrl+Q did not close the window within $limit ms"
  wait "$pid" || fail "$1: player exit status $?"
  echo "$1 ok: the window closed ${took} ms after Ctrl+Q"
  pid=""
}

# Sub-steps of 1e-9 s: tens of millions a frame.
makecontent substeps "$src/content/demo/config.xml"
cat >"$content/init.lua" <<'LUA'
function startup()
  scene = newScene()
  scene:setIntegrationStep(1e-9)
  for i = 1, 4 do
    local body = newRigidBody(scene)
    body:setPosition(v3(i, 0, 5))
  end
  print("e2e: stepping")
end
LUA
launch substeps
findwindow 150 "e2e: stepping"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "substeps: player ended by itself"
quit substeps

# A fan of 2,000,000 triangles on one edge (97 MB of scene text), loaded by
# the script when a key is pressed; Ctrl+Q comes while it loads.
makecontent loading "$src/content/demo/config.xml"
"$scenegen" fan "$content/fan.xml" 2000000 || fail "writing the fan"
cat >"$content/init.lua" <<'LUA'
function startup()
  setCallback(CB_EVENT, function(kind, key)
    if kind == EVENT_KEY_DOWN and key == 76 then
      print("e2e: loading")
      local set = newModelsSet("fan.xml")
      print("e2e: loaded " .. tostring(set:get("M") ~= nil))
    end
    return false
  end)
  print("e2e: waiting")
end
LUA
launch loading
findwindow 600 "e2e: waiting"
sleep 0.5
xdotool windowfocus "$wid" 2>/dev/null || true
xdotool key l
waitlog "e2e: loading" 50 || fail "loading: the key did not start the load"
grep -q "e2e: loaded" "$log" && fail "loading: the load ended before Ctrl+Q"
quit loading
grep -q "e2e: loaded true" "$log" && fail "loading: the load ended whole"

# 30 slabs crossing 30, half transparent, in front of the camera: frames
# come (the second within a second of the first), and Ctrl+Q ends them.
makecontent slabs "$src/content/demo/config.xml"
"$scenegen" slabs "$content/slabs.xml" 30 || fail "writing the slabs"
cat >"$content/init.lua" <<'LUA'
function startup()
  set = newModelsSet("slabs.xml")
  scene = newScene()
  cam = newCamera(scene)
  cam:setPosition(v3(0.3, -6, 2))
  cam:rotate(v3(1, 0, 0), 75)
  vp = newViewport(0, 0, 1, 0.75)
  vp:setCamera(cam)
  slabs = newMesh(scene, set:get("M"))
  frames = 0
  setCallback(CB_UPDATE, function()
    frames = frames + 1
    if frames <= 3 then print("e2e: frame " .. frames .. " at " .. os.clock()) end
  end)
end
LUA
launch slabs
findwindow 150 "e2e: frame 3"
grep "e2e: frame" "$log"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "slabs: player ended by itself"
quit slabs
