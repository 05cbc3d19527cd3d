// The filter taps of the three 4x oversamplers and the two dot products that use them. The taps are laid
// out for vector units: interpolation as seven rows of the four output phases, decimation reversed to run
// in time order and padded with a zero to 28 taps, so both loops work four lanes at a time. The lanes sum
// in another order than a plain left-to-right sum; the difference is rounding only.
#pragma once

#include <array>
#include <cstddef>

constexpr int oversampler_interpolation_rows = 7;
constexpr int oversampler_decimation_length = 28;

struct alignas(16) t_interpolation_rows
{
    float rows[oversampler_interpolation_rows][4];
};

struct alignas(16) t_decimation_taps
{
    // taps[m] weights the m-th sample of a 28-sample window in time order (the newest last).
    float taps[oversampler_decimation_length];
};

template <size_t N> constexpr t_interpolation_rows interpolation_rows(const std::array<float, N>& h)
{
    t_interpolation_rows table{};
    for (size_t j = 0; j < oversampler_interpolation_rows; ++j)
        for (size_t k = 0; k < 4; ++k)
            table.rows[j][k] = 4 * j + k < N ? h[4 * j + k] : 0.0f;
    return table;
}

// d[0] weights the newest sample.
template <size_t N> constexpr t_decimation_taps decimation_taps(const std::array<float, N>& d)
{
    t_decimation_taps table{};
    for (size_t i = 0; i < N; ++i)
        table.taps[oversampler_decimation_length - 1 - i] = d[i];
    return table;
}

// Every tap over 4: exact, a power of two.
template <size_t N> constexpr std::array<float, N> quartered(const std::array<float, N>& h)
{
    std::array<float, N> d{};
    for (size_t i = 0; i < N; ++i)
        d[i] = h[i] * 0.25f;
    return d;
}

// The four phases of one input sample; `window` holds the last seven scaled inputs in time order.
inline void oversampler_interpolate(const t_interpolation_rows& table, const float* window, float* phases)
{
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int j = 0; j < oversampler_interpolation_rows; ++j)
    {
        const float s = window[oversampler_interpolation_rows - 1 - j];
        for (int k = 0; k < 4; ++k)
            sum[k] += table.rows[j][k] * s;
    }
    for (int k = 0; k < 4; ++k)
        phases[k] = sum[k];
}

// One output sample from the last 28 high-rate samples in time order.
inline float oversampler_decimate(const t_decimation_taps& table, const float* window)
{
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int m = 0; m < oversampler_decimation_length; m += 4)
        for (int l = 0; l < 4; ++l)
            lanes[l] += table.taps[m + l] * window[m + l];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// One symmetric 27-tap low-pass both ways; the decimation taps are the interpolation taps over 4.
struct plain_4x_filters
{
    static constexpr float input_scale = 1.0f;
    static constexpr std::array<float, 27> h = {
        -0.004010866f, -0.012618884f, -0.025020847f, -0.037286684f, -0.042522267f, -0.032103248f,
        0.0019984676f, 0.06438561f,   0.15379684f,   0.261976f,     0.37445736f,   0.4732874f,
        0.54106575f,   0.56519103f,   0.54106575f,   0.4732874f,    0.37445736f,   0.261976f,
        0.15379684f,   0.06438561f,   0.0019984676f, -0.032103248f, -0.042522267f, -0.037286684f,
        -0.025020847f, -0.012618884f, -0.004010866f};
    static constexpr std::array<float, 27> d = quartered(h);
    static constexpr t_interpolation_rows interpolation = interpolation_rows(h);
    static constexpr t_decimation_taps decimation = decimation_taps(d);
};

// A symmetric 27-tap interpolator and an asymmetric 27-tap decimator; the input is scaled by 4.
struct better_4x_filters
{
    static constexpr float input_scale = 4.0f;
    static constexpr std::array<float, 27> h = {
        0.022451289f,  0.02432223f,   0.016398506f, 0.0f,         -0.020042619f, -0.036483344f, -0.041695252f,
        -0.030063929f, 0.0f,          0.045095894f, 0.09728892f,  0.14593337f,   0.18038358f,   0.19282271f,
        0.18038358f,   0.14593337f,   0.09728892f,  0.045095894f, 0.0f,          -0.030063929f, -0.041695252f,
        -0.036483344f, -0.020042619f, 0.0f,         0.016398506f, 0.02432223f,   0.022451289f};
    static constexpr std::array<float, 27> d = {
        0.0035351762f, -0.00422739f,   -0.0138565535f, -0.022878526f, -0.028094685f, -0.026290303f,
        -0.01509192f,  0.0062506525f,  0.03638857f,    0.07187313f,   0.107680306f,  0.13816878f,
        0.15825413f,   0.16512008f,    0.15767172f,    0.13664587f,   0.10570168f,   0.07001997f,
        0.03517702f,   0.005994635f,   -0.0143549675f, -0.024792382f, -0.026255345f, -0.02117634f,
        -0.012694222f, -0.0038297742f, 0.015060694f};
    static constexpr t_interpolation_rows interpolation = interpolation_rows(h);
    static constexpr t_decimation_taps decimation = decimation_taps(d);
};

// Symmetric 28-tap filters both ways; the input is scaled by 4.
struct quennel_4x_filters
{
    static constexpr float input_scale = 4.0f;
    static constexpr std::array<float, 28> h = {
        0.004714534f,  0.0049719024f, 0.002126985f,  -0.004433121f, -0.0135719655f, -0.022112673f,
        -0.025380898f, -0.018566795f, 0.0014763008f, 0.034639936f,  0.076841936f,   0.12059261f,
        0.1568034f,    0.17731541f,   0.17731541f,   0.1568034f,    0.12059261f,    0.076841936f,
        0.034639936f,  0.0014763008f, -0.018566795f, -0.025380898f, -0.022112673f,  -0.0135719655f,
        -0.004433121f, 0.002126985f,  0.0049719024f, 0.004714534f};
    static constexpr std::array<float, 28> d = {
        0.017751541f,   0.009610795f,   0.0059792236f,  -0.0025829927f, -0.014477533f, -0.025783444f,
        -0.03102163f,   -0.024771456f,  -0.0036704033f, 0.031916603f,   0.07725215f,   0.123992056f,
        0.16225173f,    0.18336505f,    0.18336505f,    0.16225173f,    0.123992056f,  0.07725215f,
        0.031916603f,   -0.0036704033f, -0.024771456f,  -0.03102163f,   -0.025783444f, -0.014477533f,
        -0.0025829927f, 0.0059792236f,  0.009610795f,   0.017751541f};
    static constexpr t_interpolation_rows interpolation = interpolation_rows(h);
    static constexpr t_decimation_taps decimation = decimation_taps(d);
};
