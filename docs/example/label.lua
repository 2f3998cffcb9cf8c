-- Step 2: a line of text near the top left corner, in a scene of its own
-- (a HUD) so that only one viewport draws it.
local room = require("lit")

local hud = newScene("hud")
local view = newViewport(0, 0, 1, 0.75)
view:setCamera(newCamera(hud))
view:setActive(false)  -- the pointer goes through to the room below

local label = newText(hud)
label:setText("Click the box")
label:setSize(0.04)
label:setColor(color(1, 1, 1, 1))
label:setBackgroundColor(color(0, 0, 0, 0.5))
-- The position is the left end of the baseline: 0.07 leaves room above it
-- for the letters (about 0.83 x the size).
label:setPosition(v3(0.03, 0.07, 0.5))

print("example: label says " .. label:getText())
return { label = label, hud = hud }
