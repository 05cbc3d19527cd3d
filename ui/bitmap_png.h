// PNG decoding for bitmaps on libpng, with its errors caught: damaged or hostile data gives an invalid image
// instead of ending the process, and images larger than a bitmap may be are refused before any allocation.
#pragma once

namespace juce
{
class Image;
class InputStream;
} // namespace juce

// An ARGB image (premultiplied) for a PNG with an alpha channel or transparency, an RGB one otherwise; an
// invalid image when the data does not decode.
juce::Image decodePNG(juce::InputStream& stream);
