-- What a desktop's session manager does for audio, without hardware monitors: the
-- "default" metadata and its default nodes (stored under XDG_STATE_HOME, which the runner
-- points into its private folder), streams linked to the default sink and moved when it
-- changes, and the mixer API wpctl uses for volumes.
load_module("metadata")
load_module("default-nodes", { ["use-persistent-storage"] = true })
load_script("policy-device-routes.lua", {})

load_module("si-node")
load_module("si-audio-adapter")
load_module("si-standard-link")
load_module("si-audio-endpoint")
load_module("default-nodes-api")
load_module("mixer-api")

local policy = {
  ["move"] = true,
  ["follow"] = true,
  ["filter.forward-format"] = false,
  ["audio.no-dsp"] = false,
  ["duck.level"] = 0.3,
}
load_script("create-item.lua", policy)
load_script("policy-node.lua", policy)

-- As a desktop's own configuration does: the volume, mute and target of streams and of
-- nodes without card routes are saved and restored (under XDG_STATE_HOME, private here).
load_script("restore-stream.lua", {
  properties = { ["restore-props"] = true, ["restore-target"] = true },
})
