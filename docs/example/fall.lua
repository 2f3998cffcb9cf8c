-- Step 4: a crate that falls from above, tumbles and comes to rest beside
-- the box.
local room = require("lit")

-- The body takes the place of a copy of the scene file's Box; the copy
-- brings the box's collision volume (BoxShape) along below it.
local crate = newRigidBody(room.scene, room.set:get("Box"))
crate:setPosition(v3(2, 0, 4))
crate:rotate(v3(1, 1, 0), 30)
-- Mass and inertia of the 1 m cube: without this, the body keeps the
-- defaults (mass 1, inertia 0.01), spins too easily and may never rest.
crate:computeMassAndInertia(1)

local reported = false
local time = 0
setCallback(CB_UPDATE, function(dt)
  time = time + dt
  if not reported and crate:getStill() then
    reported = true
    print(string.format("example: crate came to rest at height %.2f after %.1f s", crate:getPosition():z(), time))
  end
end)

print("example: crate falls from height " .. crate:getPosition():z())
return { crate = crate }
