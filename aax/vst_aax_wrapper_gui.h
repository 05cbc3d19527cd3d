// The AAX view of one instance: the hosted plug-in's own editor, opened inside the native window the host
// gives, at the editor's own size.
#pragma once

#include "aax_layer/aax_effect_gui.h"

class VSTAAXWrapper;

class VSTAAXWrapperGUI : public AAX_CEffectGUI
{
public:
    // The GUI factory the description registers when the hosted plug-in has an editor.
    static AAX_CEffectGUI* Create();

    AAX_Result GetViewSize(AAX_Point* size) const override;

protected:
    void CreateViewContents() override {}
    void CreateViewContainer() override;
    void DeleteViewContainer() override;

private:
    VSTAAXWrapper* wrapper() const;
};
