/*
 * Copies blocks of separate float channels out to readers that each bring their own cursor. read
 * and readStereo first copy through copy_or_silence, which turns a missing input into zeros, and
 * then move the cursor with skip; the frame versions are blocks of one. The source keeps no
 * reading position, just pointers to buffers it does not copy, so those buffers must outlive it.
 */
#include "modular/graph/audio_in_source.h"

#include <cstring>

// A null `out` drops that side while the cursor still moves. The two buffers must not overlap, as
// memcpy is used.
static void copy_or_silence(float* out, const float* in, int frames)
{
    if (out == nullptr || frames <= 0)
        return;
    if (in != nullptr)
        memcpy(out, in, sizeof(float) * static_cast<size_t>(frames));
    else
        memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
}

FloatBufferAudioInSource::FloatBufferAudioInSource(const float* const* channels, int count)
{
    for (int channel = 0; channels != nullptr && channel < count && channel < max_channels; ++channel)
        channels_[channel] = channels[channel];
}

void FloatBufferAudioInSource::setChannel(int channel, const float* samples)
{
    if (channel >= 0 && channel < max_channels)
        channels_[channel] = samples;
}

t_audio_cursor FloatBufferAudioInSource::begin()
{
    return channels_[0];
}

const float* FloatBufferAudioInSource::getChannel(int channel, t_audio_cursor cursor)
{
    if (channel < 0 || channel >= max_channels || channels_[channel] == nullptr || cursor == nullptr ||
        channels_[0] == nullptr)
        return nullptr;
    return channels_[channel] + (cursor - channels_[0]);
}

const float* FloatBufferAudioInSource::partnerOf(const float* right, t_audio_cursor cursor) const
{
    if (cursor == nullptr || channels_[0] == nullptr)
        return nullptr;
    // A cursor 64 frames into channel 0 gives `right + 64`. With no right channel the cursor
    // itself is returned, so both sides get the same samples.
    return right != nullptr ? right + (cursor - channels_[0]) : cursor;
}

void FloatBufferAudioInSource::readStereo(t_audio_cursor& cursor, float* left, float* right, int frames)
{
    copy_or_silence(left, cursor, frames);
    // Must come before skip, so that both sides read the same frames.
    copy_or_silence(right, partnerOf(channels_[1], cursor), frames);
    skip(cursor, frames);
}

void FloatBufferAudioInSource::read(t_audio_cursor& cursor, float* out, int frames)
{
    copy_or_silence(out, cursor, frames);
    skip(cursor, frames);
}

void FloatBufferAudioInSource::readStereoFrame(t_audio_cursor& cursor, float* left, float* right)
{
    readStereo(cursor, left, right, 1);
}

void FloatBufferAudioInSource::readFrame(t_audio_cursor& cursor, float* out)
{
    read(cursor, out, 1);
}

void FloatBufferAudioInSource::skip(t_audio_cursor& cursor, int frames)
{
    if (cursor != nullptr && frames > 0)
        cursor += frames;
}
