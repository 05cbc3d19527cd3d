// platformGUI.renderGCOnBitmap(operations, bitmap [, scale [, filter [, gamma]]]): draws a list of drawing
// operations into an editable bitmap. Scale 1 draws straight in; any other scale draws into a working image
// of the bitmap's size divided by the scale, brought to the bitmap's size by the framework's scaling (0.5,
// 0.25) or the image resampler with the named filter and gamma. An unknown filter name, a scale or gamma of
// 0 or below is an argument error; errors of the operations reach the calling script.
#pragma once

struct lua_State;

int renderGCOnBitmap(lua_State* L);
