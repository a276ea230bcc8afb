-- The loaders WirePlumber's own configuration defines; this configuration folder replaces
-- the installed one whole, so it carries them itself.
components = {}

function load_module(m, a)
  if not components[m] then
    components[m] = { "libwireplumber-module-" .. m, type = "module", args = a }
  end
end

function load_script(s, a)
  if not components[s] then
    components[s] = { s, type = "script/lua", args = a }
  end
end
