-- Ardour headless session script (run by ardour7-lua, started from realhost.sh).
--
-- arg[1] "create" or "reload"                 arg[2] session folder
-- arg[3] plug-in path as scanned              arg[4] sample rate
-- arg[5] samples to render                    arg[6] parameter changes "i=v,i=v" or "-"
-- arg[7] note player name
--
-- Prints "RH key value..." lines that realhost.sh reads.
--
-- create: new session (the folder must not exist) with MIDI tracks that each
--   have the note player and then the plug-in as instrument:
--     "Synth"  gets the parameter changes      -> render B (saved, re-loaded)
--     "Twin"   gets the same changes           -> render T (a second instance:
--                                                 shows whether the plug-in's
--                                                 output is repeatable)
--     "Fresh"  keeps the defaults (only when there are changes) -> render A
--   Each render is the first thing its instance plays.  Saves the session.
-- reload: a new process loads the saved session, renders "Synth" again
--   (render C) and saves it as snapshot "reloaded".
-- exports: new session with one track "Synth" whose note player is followed
--   by a second one, named arg[7] .. " Other", holding other notes.  The
--   same track is bounced (exported) four times: E1 first, E2 right after,
--   E3 after its own notes were played live (the engine running while the
--   first player plays), E4 after the other notes were played live.  Each
--   live pass lasts arg[8] seconds of the engine's clock.  Nothing is saved.
--
-- Rendering is Ardour's bounce of the track up to and including the
-- instrument (Track:bounce_range), done with the audio engine stopped so
-- that only the bounce runs the note player.  (Ardour 7.3's freewheel export
-- corrupts the heap in ardour7-lua runs now and then; the bounce does not.)

local mode, sess_dir, plug_path = arg[1], arg[2], arg[3]
local rate, n_samples = tonumber (arg[4]), tonumber (arg[5])
local changes, player = arg[6], arg[7]
local live_secs = tonumber (arg[8] or "0")
local SNAP = "rh"

local function rh (k, ...)
	local t = {}
	for i, v in ipairs ({...}) do t[i] = tostring (v) end
	print ("RH " .. k .. " " .. table.concat (t, " "))
end

local function fail (msg)
	rh ("error", msg)
	error (msg, 0)
end

local function instrument (route)
	local proc = route:the_instrument ()
	if proc:isnil () or proc:to_insert ():isnil () then
		fail ("no instrument plug-in on track " .. route:name ())
	end
	return proc, proc:to_insert ():plugin (0)
end

local function show_params (tag, route)
	local proc, plug = instrument (route)
	local list = {}
	for i = 0, plug:parameter_count () - 1 do
		local v = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
		list[#list + 1] = string.format ("%d=%.9g", i, v)
	end
	rh (tag, table.concat (list, ","))
end

local disarm = {}

local function render (route, name)
	local np = route:nth_plugin (0)
	if np:isnil () or np:display_name () ~= player then
		fail ("note player is not the first plug-in on track " .. route:name ())
	end
	local proc = instrument (route)
	-- arm the note player: its clock restarts at its next run, which is the bounce
	local epoch = ARDOUR.LuaAPI.get_processor_param (np, 0, true)
	ARDOUR.LuaAPI.set_processor_param (np, 0, epoch + 1)
	disarm[#disarm + 1] = np
	local t0 = ARDOUR.LuaAPI.monotonic_time ()
	local region = route:to_track ():bounce_range (0, n_samples, ARDOUR.InterThreadInfo (),
		proc, true, "rh-" .. name)
	local secs = (ARDOUR.LuaAPI.monotonic_time () - t0) / 1e6
	if region:isnil () then fail ("bounce of " .. name .. " failed") end
	local ar = region:to_audioregion ()
	local files = {}
	for c = 0, ar:n_channels () - 1 do
		files[#files + 1] = ar:source (c):to_filesource ():path ()
	end
	rh ("render", name, secs, region:length ():samples (), table.concat (files, "|"))
end

local function stop_engine ()
	AudioEngine:stop (false)
	if AudioEngine:running () then fail ("cannot stop the audio engine") end
end

-- Plays a note player's notes live: armed, then the engine runs (its Dummy
-- backend in real time) for `secs`, then stops; the player goes silent again.
local function play_live (np, name, secs)
	local epoch = ARDOUR.LuaAPI.get_processor_param (np, 0, true)
	ARDOUR.LuaAPI.set_processor_param (np, 0, epoch + 1)
	if AudioEngine:start (false) ~= 0 or not AudioEngine:running () then
		fail ("cannot start the audio engine for " .. name)
	end
	local t0 = ARDOUR.LuaAPI.monotonic_time ()
	while (ARDOUR.LuaAPI.monotonic_time () - t0) / 1e6 < secs do
		ARDOUR.LuaAPI.usleep (20000)
	end
	stop_engine ()
	ARDOUR.LuaAPI.set_processor_param (np, 0, 0)
	rh ("live", name, (ARDOUR.LuaAPI.monotonic_time () - t0) / 1e6)
end

local function find_plugin ()
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.LXVST and p.path == plug_path then
			return p
		end
	end
	fail ("Ardour has no Linux VST at " .. plug_path .. " (scan failed?)")
end

if mode == "exports" then
	if not create_session (sess_dir, SNAP, rate) then fail ("cannot create the session") end
	rh ("backend", AudioEngine:current_backend_name (), Session:nominal_sample_rate ())
	local pinfo = find_plugin ()
	local tl = Session:new_midi_track (
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		true, pinfo, nil, nil, 1, "Synth",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tl:size () ~= 1 then fail ("cannot add MIDI track Synth") end
	local synth = tl:front ()
	synth:input ():disconnect_all (nil)
	local own = ARDOUR.LuaAPI.new_luaproc (Session, player)
	local other = ARDOUR.LuaAPI.new_luaproc (Session, player .. " Other")
	if own:isnil () or other:isnil () then fail ("note player scripts not found") end
	if synth:add_processor_by_index (own, 0, nil, true) ~= 0 or synth:add_processor_by_index (other, 1, nil, true) ~= 0 then
		fail ("cannot add the note players")
	end
	local _, plug = instrument (synth)
	rh ("instrument", plug:name (), plug:unique_id ())
	stop_engine ()
	render (synth, "E1")
	render (synth, "E2")
	play_live (own, "own notes", live_secs)
	render (synth, "E3")
	play_live (other, "other notes", live_secs)
	render (synth, "E4")
	rh ("done", "exports")

elseif mode == "create" then
	-- Ardour lists plug-ins only once a session exists
	if not create_session (sess_dir, SNAP, rate) then fail ("cannot create the session") end
	rh ("backend", AudioEngine:current_backend_name (), Session:nominal_sample_rate ())

	local pinfo
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.LXVST and p.path == plug_path then
			pinfo = p
			break
		end
	end
	if not pinfo then fail ("Ardour has no Linux VST at " .. plug_path .. " (scan failed?)") end
	rh ("found", pinfo.unique_id, pinfo.name)

	local function add_track (name)
		local tl = Session:new_midi_track (
			ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
			ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
			true, pinfo, nil, nil, 1, name,
			ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		if tl:size () ~= 1 then fail ("cannot add MIDI track " .. name) end
		local t = tl:front ()
		t:input ():disconnect_all (nil) -- nothing from the backend's MIDI ports
		local np = ARDOUR.LuaAPI.new_luaproc (Session, player)
		if np:isnil () then fail ("note player script not found") end
		if t:add_processor_by_index (np, 0, nil, true) ~= 0 then fail ("cannot add the note player") end
		instrument (t)
		return t
	end

	local synth = add_track ("Synth")
	local twin = add_track ("Twin")
	local fresh = changes ~= "-" and add_track ("Fresh") or nil
	local proc, plug = instrument (synth)
	rh ("instrument", plug:name (), plug:maker (), plug:unique_id (), plug:parameter_count (),
		proc:input_streams ():n_midi (), proc:output_streams ():n_audio ())
	show_params ("params_fresh", synth)

	if changes ~= "-" then
		for _, t in ipairs ({ synth, twin }) do
			local p, pl = instrument (t)
			for i, v in string.gmatch (changes, "(%d+)=([-%d.eE+]+)") do
				if tonumber (i) >= pl:parameter_count () then
					-- Ardour would pass the bad index on to the plug-in
					fail ("parameter " .. i .. " out of range (the plug-in has " .. pl:parameter_count () .. ")")
				end
				local ok = ARDOUR.LuaAPI.set_processor_param (p, tonumber (i), tonumber (v))
				if t == synth then rh ("set", i, v, ok) end
				if not ok then fail ("cannot set parameter " .. i .. " to " .. v) end
			end
		end
	end
	show_params ("params_saved", synth)

	stop_engine ()
	render (synth, "B")
	render (twin, "T")
	if fresh then render (fresh, "A") end

	for _, np in ipairs (disarm) do ARDOUR.LuaAPI.set_processor_param (np, 0, 0) end
	if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("save failed") end
	rh ("saved", Session:path ())
	rh ("done", "create")

elseif mode == "reload" then
	if not load_session (sess_dir, SNAP) then fail ("cannot re-load the session") end
	local synth = Session:route_by_name ("Synth")
	if synth:isnil () then fail ("track Synth missing after re-load") end
	local _, plug = instrument (synth)
	rh ("reloaded", plug:name (), plug:unique_id ())
	show_params ("params_reloaded", synth)
	stop_engine ()
	render (synth, "C")
	for _, np in ipairs (disarm) do ARDOUR.LuaAPI.set_processor_param (np, 0, 0) end
	if Session:save_state ("reloaded", false, false, false, false, false) ~= 0 then fail ("save failed") end
	rh ("done", "reload")

else
	fail ("unknown mode " .. tostring (mode))
end
