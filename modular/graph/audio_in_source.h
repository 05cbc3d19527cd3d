// The audio input of one block, as the audio-input modules of a graph see it. Whoever drives a synth makes a
// source over its input buffers for one process call and the synth hands it to every module that takes
// `audio_in`. Readers keep a cursor: a pointer into channel 0, the reference channel; the same frame of any
// other channel lies at the same offset from that channel's start. A source without channel 0 reads as
// silence and its cursor stays null.
#pragma once

using t_audio_cursor = const float*;

class AudioInSource
{
public:
    static constexpr int max_channels = 16;

    virtual t_audio_cursor begin() = 0;
    // Channel 1 falls back to channel 0 when absent.
    virtual void readStereo(t_audio_cursor& cursor, float* left, float* right, int frames) = 0;
    virtual void read(t_audio_cursor& cursor, float* out, int frames) = 0;
    virtual void readStereoFrame(t_audio_cursor& cursor, float* left, float* right) = 0;
    virtual void readFrame(t_audio_cursor& cursor, float* out) = 0;
    virtual int getChannelCount() = 0;
    // The frame at the cursor in that channel; null for an absent channel or one out of range.
    virtual const float* getChannel(int channel, t_audio_cursor cursor) = 0;
    virtual void skip(t_audio_cursor& cursor, int frames) = 0;

    // The names the module families use for the same operations.
    void readMono(t_audio_cursor& cursor, float* out, int frames) { read(cursor, out, frames); }
    void readStereoSample(t_audio_cursor& cursor, float* left, float* right)
    {
        readStereoFrame(cursor, left, right);
    }
    void readMonoSample(t_audio_cursor& cursor, float* out) { readFrame(cursor, out); }
    int channelCount() { return getChannelCount(); }
    const float* channelAt(int channel, t_audio_cursor cursor) { return getChannel(channel, cursor); }
    void advance(t_audio_cursor& cursor, int frames) { skip(cursor, frames); }

protected:
    // Sources live on the stack of the call that made them and are never deleted through this type.
    ~AudioInSource() = default;
};

class FloatBufferAudioInSource final : public AudioInSource
{
public:
    FloatBufferAudioInSource() = default;
    // Takes the first `count` pointers (at most 16); null pointers are absent channels.
    FloatBufferAudioInSource(const float* const* channels, int count);

    void setChannel(int channel, const float* samples);

    t_audio_cursor begin() override;
    void readStereo(t_audio_cursor& cursor, float* left, float* right, int frames) override;
    void read(t_audio_cursor& cursor, float* out, int frames) override;
    void readStereoFrame(t_audio_cursor& cursor, float* left, float* right) override;
    void readFrame(t_audio_cursor& cursor, float* out) override;
    int getChannelCount() override { return max_channels; }
    const float* getChannel(int channel, t_audio_cursor cursor) override;
    void skip(t_audio_cursor& cursor, int frames) override;

private:
    const float* partnerOf(const float* right, t_audio_cursor cursor) const;

    const float* channels_[max_channels] = {};
};
