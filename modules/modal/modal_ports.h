// Port layouts that several class-based types of this family share. A class takes its layout as an empty
// base after StandardModule and reads its ports by these names.
#pragma once

// One signal in, one out.
struct ModalMonoPorts
{
    enum Input : int
    {
        SignalIn = 1,
    };
    enum Output : int
    {
        SignalOut = 1,
    };
};

// A stereo pair in, a stereo pair out.
struct ModalStereoPorts
{
    enum Input : int
    {
        LeftIn = 1,
        RightIn = 2,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };
};
