/*
 * Turns a PNG stream into a juce::Image through libpng. decodePNG runs read_header, checks the
 * size, allocates the pixel memory and then runs read_rows. libpng reports an error by jumping to
 * the latest setjmp, so each stage sets its own target and holds no object with a destructor; the
 * buffers and the image live in decodePNG, whose frame no such jump skips.
 */
#include "ui/bitmap_png.h"

#include <juce_graphics/juce_graphics.h>
#include <png.h>

#include <csetjmp>
#include <vector>

#include "ui/bitmap.h"

namespace
{
void read_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<juce::InputStream*>(png_get_io_ptr(png));
    // Without this, libpng would go on with bytes that were never filled.
    if (stream->read(data, static_cast<int>(length)) != static_cast<int>(length))
        png_error(png, "short PNG data");
}

void ignore_warning(png_structp, png_const_charp) {}

struct Header
{
    png_uint_32 width = 0, height = 0;
    bool alpha = false;
};

// Reads the header and sets the transformations to 8-bit RGBA; false on an error.
bool read_header(png_structp png, png_infop info, Header& header)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_info(png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    // Taken from the file's own format, before the steps below give every pixel an alpha byte.
    header.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_expand(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Fills in opaque alpha where the file has none, so that rows come out at 4 bytes per pixel.
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // decodePNG sizes its rows by this figure, 400 bytes for a width of 100; with any other layout
    // libpng could write past them.
    return png_get_rowbytes(png, info) == header.width * 4;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows)
{
    // Replaces the target set in read_header, whose frame is gone by now.
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_image(png, rows);
    // Reads on to the end chunk, so a file cut off after its pixels is refused too.
    png_read_end(png, info);
    return true;
}
} // namespace

juce::Image decodePNG(juce::InputStream& stream)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
    if (png == nullptr)
        return {};
    png_infop info = png_create_info_struct(png);
    juce::Image image;
    Header header;
    if (info != nullptr)
    {
        png_set_read_fn(png, &stream, read_data);
        if (read_header(png, info, header) && isBitmapSizeAllowed(header.width, header.height))
        {
            const size_t rowBytes = static_cast<size_t>(header.width) * 4;
            std::vector<png_byte> pixels(rowBytes * header.height);
            std::vector<png_bytep> rows(header.height);
            for (png_uint_32 y = 0; y < header.height; ++y)
                rows[y] = pixels.data() + rowBytes * y;
            if (read_rows(png, info, rows.data()))
            {
                const int w = static_cast<int>(header.width), h = static_cast<int>(header.height);
                image = juce::Image(header.alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true);
                juce::Image::BitmapData target(image, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const png_byte* p = rows[static_cast<size_t>(y)] + 4 * x;
                        // The image stores the colour premultiplied.
                        target.setPixelColour(
                            x, y,
                            juce::Colour(p[0], p[1], p[2],
                                         static_cast<juce::uint8>(header.alpha ? p[3] : 255)));
                    }
            }
        }
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return image;
}
