// platformGUI.renderGCOnBitmap: drawing operations into an editable bitmap, at its size or drawn larger or
// smaller and brought to its size.
#include "ui/bitmap_render.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <cmath>
#include <cstdio>

#include "ui/bitmap.h"
#include "ui/image_resampler.h"
#include "ui/lua_component.h"
#include "ui/lua_component_drawing.h"

namespace
{
// Draws the list at stack position 1 into `image`; false with the error pushed when an operation raised one.
bool draw_into(lua_State* L, LuaComponent& component, juce::Image& image)
{
    juce::Graphics g(image);
    return drawOperationsProtected(L, 1, component, g);
}

void draw_scaled(const juce::Image& from, juce::Image& to)
{
    juce::Graphics g(to);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(from, to.getBounds().toFloat());
}
} // namespace

int renderGCOnBitmap(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    juce::Image* bitmap = checkLuaBitmap(L, 2);
    if (bitmap == nullptr || !isEditableBitmap(L, bitmap))
        return luaL_argerror(L, 2, "Expected editable bitmap object created with createBitmap.");
    float scale = 1.0f;
    if (lua_type(L, 3) == LUA_TNUMBER)
        scale = static_cast<float>(lua_tonumber(L, 3));
    else
        luaL_optnumber(L, 3, 1.0);
    const char* filter = luaL_optstring(L, 4, "lanczos4");
    const float gamma = static_cast<float>(luaL_optnumber(L, 5, 1.0));
    float support = 0.0f;
    if (SeparableResampler::findFilter(filter, support) == nullptr)
        return luaL_argerror(L, 4, "unknown filter name");
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return luaL_argerror(L, 3, "scale must be above 0");
    if (!(gamma > 0.0f) || !std::isfinite(gamma))
        return luaL_argerror(L, 5, "gamma must be above 0");
    const float workingWidth = std::ceil(static_cast<float>(bitmap->getWidth()) / scale);
    const float workingHeight = std::ceil(static_cast<float>(bitmap->getHeight()) / scale);
    const bool tooLarge = workingWidth > SeparableResampler::maxDimension ||
                          workingHeight > SeparableResampler::maxDimension ||
                          !isBitmapSizeAllowed(workingWidth, workingHeight);
    lua_settop(L, 1);
    // From here, only the protected drawing may raise; its error is raised again once the images are gone.
    bool drawn = true;
    if (scale == 1.0f)
        drawn = draw_into(L, *component, *bitmap);
    else if (tooLarge)
    {
        // Too large to draw into: the bitmap gets a cleared image, as a too large resample gives.
        std::printf("Image is too large!\n");
        std::fflush(stdout);
        const juce::Image cleared(bitmap->getFormat(), bitmap->getWidth(), bitmap->getHeight(), true);
        juce::Graphics g(*bitmap);
        g.drawImageAt(cleared, 0, 0);
    }
    else
    {
        juce::Image working(bitmap->getFormat(), static_cast<int>(workingWidth),
                            static_cast<int>(workingHeight), true);
        drawn = draw_into(L, *component, working);
        if (drawn && scale == 0.5f)
            draw_scaled(working, *bitmap);
        else if (drawn && scale == 0.25f)
        {
            juce::Image half(bitmap->getFormat(), bitmap->getWidth() * 2, bitmap->getHeight() * 2, true);
            draw_scaled(working, half);
            draw_scaled(half, *bitmap);
        }
        else if (drawn)
        {
            const juce::Image resized =
                resizeImage(working, bitmap->getWidth(), bitmap->getHeight(), filter, gamma);
            juce::Graphics g(*bitmap);
            g.drawImageAt(resized, 0, 0);
        }
    }
    if (!drawn)
        return lua_error(L);
    return 0;
}
