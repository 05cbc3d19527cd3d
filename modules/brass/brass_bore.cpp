// The bore seen from the mouthpiece: per-note input-impedance filters from the geometry, and the two
// methods that retune the per-note bores until each note sounds at its pitch.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "modular/dsp/numbers.h"
#include "modules/brass/brass_state.h"

namespace
{
// A polynomial in z^-1 of at most 8 coefficients.
struct t_poly
{
    // Entry k multiplies z^-k. Whatever a polynomial does not fill stays 0, so shorter ones can be
    // added and multiplied without tracking their degree.
    double c[8] = {};
};

// Coefficients come in order of rising delay. The list must hold at most 8 values, because the
// copy does not check the array's end.
t_poly poly(std::initializer_list<double> values)
{
    t_poly p;
    int k = 0;
    for (double v : values)
        p.c[k++] = v;
    return p;
}

// Terms past z^-7 are dropped. The products built in note_tables stay within that: the direct part
// reaches z^-5 and the delayed part z^-4, which is why six and five coefficients are stored there.
t_poly operator*(const t_poly& a, const t_poly& b)
{
    t_poly r;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; i + j < 8; ++j)
            r.c[i + j] += a.c[i] * b.c[j];
    return r;
}

t_poly operator+(const t_poly& a, const t_poly& b)
{
    t_poly r;
    for (int i = 0; i < 8; ++i)
        r.c[i] = a.c[i] + b.c[i];
    return r;
}

t_poly scaled(const t_poly& a, double k)
{
    t_poly r;
    for (int i = 0; i < 8; ++i)
        r.c[i] = a.c[i] * k;
    return r;
}

// Geometry shared by both operations.
struct t_geometry
{
    double s0, v, sc, lc, st, rt;
    double wm;
    bool mp;
    double bt, it, dv, cc;
};

// Works out what does not depend on the note. The cup is a hemisphere of radius rb: v is its
// volume (2/3 pi rb^3), and lc = v / sc = 2/3 rb is the length of a cylinder with the same mouth
// area and volume. A cup radius of 0.006 gives lc = 0.004.
t_geometry shared_geometry(const t_brass_inputs& in)
{
    t_geometry g{};
    g.s0 = dsp::pi * in.r0 * in.r0;
    g.v = 2.094395102393193 * in.rb * in.rb * in.rb;
    g.sc = dsp::pi * in.rb * in.rb;
    g.lc = 0.6666666666666666 * in.rb;
    // A conical throat is replaced by the cylinder with the same l / S as the cone, x1 being the
    // distance from its narrow end to the apex. For l1 = x1 the area doubles and req is 1.414 r1.
    // An angle of 0 has no finite apex distance and needs the other branch.
    if (in.l1 != 0.0 && in.embouchure_angle != 0.0)
    {
        const double x1 = in.r1 / std::sin(in.embouchure_angle / 2.0);
        const double req = in.r1 * std::sqrt((in.l1 + x1) / x1);
        g.st = dsp::pi * req * req;
        const double k = 1.0 + 0.41666666666666663 * in.l1 / x1;
        g.rt = k * k * req;
    }
    else
    {
        g.st = dsp::pi * in.r1 * in.r1;
        g.rt = in.r1;
    }
    if (in.l1 != 0.0)
    {
        // The cup's volume and the throat's air mass form a Helmholtz resonator: 6.7058e-6 is 1 /
        // (1.29 * 340^2), so wh comes to 340 * sqrt(st / (l1 * v)), in radians per second.
        const double wh = 1.0 / std::sqrt(g.v * 6.705828706311526e-6 * (in.l1 * 1.29 / g.st));
        g.wm = std::min(wh, 0.49975012493753124 * in.fs);
    }
    else
    {
        // Without a throat, wm is put past the limit tested for g.mp, so the mouthpiece terms are
        // skipped, and lc = 0 keeps the cup out of the note lengths.
        g.wm = dsp::two_pi * in.fs;
        g.lc = 0.0;
    }
    // A cup of no volume has an infinite Helmholtz frequency: then there is no mouthpiece to model.
    g.mp = in.l1 != 0.0 && g.wm > 0.0 && g.wm < dsp::pi * in.fs && std::isfinite(g.wm);
    const double et = std::exp(-340.0 * in.l1 * (2.0 * in.g1 / (6269.290230959164 * g.rt)) *
                               0.00029465727652959385 * std::sqrt(g.wm / 2.0));
    g.bt = (1.0 - et) / (1.0 + et);
    g.it = 2.0 * in.fs * in.l1 * (1.0 - g.bt) / 340.0;
    g.dv = 2.0 * in.fs * g.v;
    g.cc = 340.0 * g.s0;
    return g;
}

// Fills the gains applied to pressure (emb_p) and flow (emb_u) and the delays that go with them.
// They are cleared first because the plain case sets just the first gain of each and leaves the
// rest at 0.
void embouchure_filter(const t_brass_inputs& in, const t_geometry& g, t_brass_bore& bore)
{
    std::fill(bore.emb_p, bore.emb_p + 5, 0.0);
    std::fill(bore.emb_u, bore.emb_u + 5, 0.0);
    std::fill(bore.emb_delay, bore.emb_delay + 4, 0);
    bore.emb_y = 0.0;
    if (in.l1 == 0.0)
    {
        bore.emb_p[0] = 1.0;
        bore.emb_u[0] = 1.0;
        return;
    }
    const double s0 = g.s0, st = g.st, sc = g.sc, ka = in.ka, l1 = in.l1, lc = g.lc, fs = in.fs;
    bore.emb_y = ka;
    if (in.localized == 0)
    {
        // The gains come from the ratios of the three areas: bore, throat and cup. With all three
        // equal, e = h = 3 and gg = 1, so the terms that stand for reflections cancel to 0 and
        // just emb_p[4] and emb_u[4] remain, each 1 - ka.
        const double e = (st + s0) / sc + s0 / st;
        const double h = st / s0 + sc / s0 + sc / st;
        const double gg = 2.0 / std::max((2.0 + e + h) / 4.0, 2.0);
        const double q = (1.0 - ka) / 4.0;
        bore.emb_p[0] = (1.0 + sc / st - (st + sc) / s0) * gg / 4.0;
        bore.emb_p[1] = -ka * bore.emb_p[0];
        bore.emb_p[2] = (1.0 - sc / s0 + st / s0 - sc / st) * q * gg;
        bore.emb_p[3] = (1.0 + sc / s0 - st / s0 - sc / st) * q * gg;
        bore.emb_p[4] = (h + 1.0) * q * gg;
        bore.emb_u[0] = (1.0 - s0 / sc + st / sc - s0 / st) * gg / 4.0;
        bore.emb_u[1] = -ka * bore.emb_u[0];
        bore.emb_u[2] = (s0 / st - st / sc + 1.0 - s0 / sc) * q * gg;
        bore.emb_u[3] = ((s0 - st) / sc - s0 / st + 1.0) * q * gg;
        bore.emb_u[4] = (e + 1.0) * q * gg;
        bore.emb_delay[0] = 0;
        // These are two-way travel times in whole samples, since l / 170 is 2 l / 340. At 44100 Hz
        // a throat of 0.01633 gives 4.24, so 4; a cup with lc = 0.00423 gives 1.10, so 1; the path
        // through both takes 5.
        bore.emb_delay[1] = brass_clamp_delay(std::floor(l1 * fs / 170.0 + 0.5));
        bore.emb_delay[2] = brass_clamp_delay(std::floor(lc * fs / 170.0 + 0.5));
        bore.emb_delay[3] = brass_clamp_delay(static_cast<double>(bore.emb_delay[1]) + bore.emb_delay[2]);
    }
    else
    {
        const double c1 = 1.0 - ka, km = ka - 1.0;
        const double x = lc * c1 * fs * fs, y = 115600.0 * st;
        // The lumped form is scaled so that emb_p[0] and emb_p[4] are both 1, while emb_u[0] and
        // emb_u[4] become (st / sc)^2. With ka = 1, x is 0 and gg is infinite; the finite test at
        // the end then replaces the whole filter.
        const double gg = 4.0 * y / (l1 * sc * x);
        const double e1 = l1 * fs, f1 = st * lc * km * fs, g1 = 115600.0 * s0 * st;
        const double h1 = 2.0 * fs * l1 * lc * km * fs, i1 = lc * c1 * fs * st,
                     j1 = 1.0 / (115600.0 * sc * st);
        const double k = l1 * 0.25 * x * st / (115600.0 * sc) * gg;
        bore.emb_p[0] = 1.0;
        bore.emb_p[1] = (km * e1 * st * st + f1 * sc) * 170.0 / g1 * gg;
        bore.emb_p[2] = (st * c1 * 462400.0 + h1 * sc) * 0.25 / y * gg;
        bore.emb_p[3] = (st * st * c1 * e1 + i1 * sc) * 170.0 / g1 * gg;
        bore.emb_p[4] = l1 * sc * x * 0.25 / y * gg;
        bore.emb_u[0] = k;
        bore.emb_u[1] = (km * e1 * sc + f1) * gg * s0 * 170.0 * j1;
        bore.emb_u[2] = gg * 0.25 * (st * st * h1 + 462400.0 * sc * st * c1) * j1;
        bore.emb_u[3] = (sc * c1 * e1 + i1) * gg * s0 * 170.0 * j1;
        bore.emb_u[4] = k;
        bore.emb_delay[0] = 0;
        bore.emb_delay[1] = 2;
        bore.emb_delay[2] = 3;
        bore.emb_delay[3] = 4;
    }
    // A cup radius of 0 (or a throat ratio that overflows) leaves no usable filter: pass p + u instead.
    bool finite = std::isfinite(bore.emb_y);
    for (int k = 0; k < 5; ++k)
        finite = finite && std::isfinite(bore.emb_p[k]) && std::isfinite(bore.emb_u[k]);
    if (!finite)
    {
        std::fill(bore.emb_p, bore.emb_p + 5, 0.0);
        std::fill(bore.emb_u, bore.emb_u + 5, 0.0);
        bore.emb_p[0] = 1.0;
        bore.emb_u[0] = 1.0;
        bore.emb_y = 0.0;
    }
}

// Magnitude of the reflection at an open end. With u = re * w / 340 it equals (1 - 0.124 u^2 +
// 0.0625 u^4) / (1 + 0.876 u^2 + 0.0625 u^4): 1 at u = 0, about 0.48 at u = 1, lowest near 0.27 at
// u = 2, then rising again.
double reflection_magnitude(double x, double y)
{
    return (-0.12386311000000005 * x * x + 0.0625 * y + 1.336336e10) /
           (0.87613689 * x * x + 0.0625 * y + 1.336336e10);
}

// The tables of one note for a bore of length h; `in_geometry` tells which cylinder form applies.
double note_tables(const t_brass_inputs& in, const t_geometry& g, t_brass_bore& bore, double h, int n,
                   bool in_geometry)
{
    const double fs = in.fs;
    bore.bore_length[n] = h;
    const bool cylinder = in.tube_angle == 0.0;
    double x0 = 0.0;
    double w1;
    double rw;
    if (cylinder)
    {
        // A cylinder has no apex, so a very large distance stands for infinity. Its first
        // resonance is the quarter wave, 85 / h in hertz: h = 0.5 gives 170 Hz, or w1 = 1068
        // radians per second.
        bore.cone_apex_distance = 1e10;
        w1 = 534.0707511102643 / h;
        rw = in.r0;
    }
    else
    {
        x0 = in.r0 / std::sin(in.tube_angle / 2.0);
        bore.cone_apex_distance = x0;
        w1 = 85.0 * (37.69911184307748 * h + 16.0 * h + 88.82643960980404 * x0) /
             ((9.42477796076937 * x0 + 4.0 * x0 + 4.0 * h) * h);
        rw = (1.0 + 0.41666666666666663 * h / x0) * in.r0;
    }
    double w2;
    if (g.mp)
    {
        // The losses are fitted at two frequencies, here the bore's first resonance and the
        // mouthpiece's. They are put in rising order because the fit below takes the root of a
        // term holding c1 - c2, which must not be negative.
        w2 = std::max(g.wm, w1);
        w1 = std::min(g.wm, w1);
    }
    else if (cylinder)
        w2 = 3.0 * w1;
    else
        w2 = 85.0 * (87.96459430051412 * h + 16.0 * h + 483.6106156533776 * x0) /
             ((21.99114857512853 * x0 + 4.0 * x0 + 4.0 * h) * h);

    double r1 = 1.0, r2 = 1.0;
    double ae;
    if (in.radiation_switch != -1.0)
    {
        const double w = 0.6133 * fs * in.rr;
        ae = w / (w + 340.0);
    }
    else
    {
        const double fob = in.a4 * std::pow(2.0, (in.nob - 69) / 12.0);
        // kr counts the whole lengths h that fit in the quarter wave of the overblow note, and a
        // cone radiates with its radius at (2 kr + 1) h. With 85 / fob = 0.3 and h = 0.2, kr is 1
        // and the radius is taken at 0.6.
        const double kr = std::floor(std::max(85.0 / fob, 170.0 / fs) / h);
        const double re = cylinder ? in.r0 : std::sin(in.tube_angle / 2.0) * h * (2.0 * kr + 1.0) + in.r0;
        for (int k = 0; k < 2; ++k)
        {
            const double w = k == 0 ? w1 : w2;
            const double x = 340.0 * re * w;
            const double y = std::pow(re * w, 4.0);
            (k == 0 ? r1 : r2) = reflection_magnitude(x, y);
        }
        const double w = 0.6133 * fs * re;
        ae = w / (w + 340.0);
    }
    bore.ae[n] = ae;
    bore.be[n] = 1.0 - ae;

    const double kl = -340.0 * h * (2.0 * in.gr / (6269.290230959164 * rw)) * 0.00029465727652959385;
    const double m1 = std::exp(std::sqrt(2.0 * w1) * kl) * r1;
    const double m2 = std::exp(std::sqrt(2.0 * w2) * kl) * r2;
    const double c1 = std::cos(w1 / fs), c2 = std::cos(w2 / fs);
    // The loss filter is l / (1 - m z^-1), and its squared magnitude must be m1 at w1 and m2 at
    // w2. Eliminating l leaves d m^2 - 2 s m + d = 0.
    const double s = m1 * c1 - m2 * c2, d = m1 - m2;
    // A long bore loses so much more at the upper point that s falls just below d: the nearest real fit
    // takes the root as 0, a pole just below 1.
    const double sp = s - std::sqrt(std::max(s * s - d * d, 0.0));
    // The two roots multiply to 1, so the smaller one, taken through the minus sign in sp, is the
    // stable pole. When m1 equals m2, d is 0 and the division is not finite, which leads to the
    // fallback.
    double m = sp / d;
    double l = in.end_sign * std::sqrt(2.0 * m1 * m2 * (c1 - c2) * sp) / d;
    if (!std::isfinite(m) || !std::isfinite(l) || std::fabs(m) >= 1.0)
    {
        // No loss pole fits the two points: keep the mean loss as a plain reflection gain.
        m = 0.0;
        l = in.end_sign * 0.5 * (m1 + m2);
        if (!std::isfinite(l))
            l = 0.0;
    }
    // The loss filter itself delays the wave, so its group delay at w1 is taken off the two-way
    // travel time. With h = 0.5 at 44100 Hz the travel is 129.7 samples; m = 0.5 with c1 near 1
    // takes off 1, and the line becomes 129 after rounding.
    double t = h * fs / 170.0 - (m - c1) * m / ((2.0 * c1 - m) * m - 1.0);
    if (!std::isfinite(t))
        t = h * fs / 170.0;
    // The value is capped at 1e6 before the cast so that a huge one cannot overflow an int. The
    // unrounded t is what the function returns, so a caller can divide it before rounding.
    bore.bore_delay[n] = std::min(std::max(static_cast<int>(std::min(std::floor(t + 0.5), 1e6)), 1), 8186);

    const double nap = in.ap;
    // The denominator shared by the loss pole and an all-pass (nap + z^-1) / (1 + nap z^-1). The p
    // and q below are the direct parts of the bore's numerator and denominator; pd and qd are the
    // parts that arrive one bore delay later.
    const t_poly a = poly({1.0, -m}) * poly({1.0, nap});
    const t_poly allpass = poly({nap, 1.0});
    t_poly p, pd, q, qd;
    if (cylinder && (g.mp || in_geometry))
    {
        p = a;
        pd = scaled(allpass, -l);
        q = a;
        qd = scaled(allpass, l);
    }
    else if (cylinder)
    {
        p = poly({1.0, -m});
        q = p;
        pd = poly({-l});
        qd = poly({l});
    }
    else
    {
        // The cone multiplies the cylinder's impedance by beta (1 - z^-1) / (1 - rho z^-1), the
        // bilinear form of its apex term. As x0 grows, beta and rho approach 1 and the factor
        // cancels, giving the cylinder back. At 44100 Hz with x0 = 0.12, r is 31.1, beta 0.969 and
        // rho 0.938.
        const double r = 2.0 * fs * x0 / 340.0;
        const double beta = r / (1.0 + r), rho = (r - 1.0) / (r + 1.0);
        const t_poly diff = poly({1.0, -1.0});
        if (g.mp)
        {
            p = scaled(diff * a, beta);
            pd = scaled(diff * allpass, -beta * l);
            q = poly({1.0, -rho}) * a;
            qd = scaled(allpass * poly({rho, -1.0}), l);
        }
        else
        {
            p = scaled(diff * poly({1.0, -m}), beta);
            pd = scaled(diff, -beta * l);
            q = poly({1.0, -rho}) * poly({1.0, -m});
            qd = scaled(diff, rho * l);
        }
    }
    t_poly nin, nin_d, din, din_d;
    if (g.mp)
    {
        // The throat is in series with the bore and the cup is in parallel with both. Writing the
        // throat as yt / sum and the cup as cup / sum, the total is sum * t_u / (sum^2 * q + cup *
        // t_u). The delayed halves repeat the same steps with qd and pd, so a change to one must
        // be made in the other.
        const double ratio = g.s0 / g.st;
        const t_poly yt = poly({ratio * (g.bt + g.it), ratio * (g.bt - g.it)});
        const t_poly sum = poly({1.0, 1.0});
        const t_poly t_u = yt * q + sum * p;
        const t_poly t_d = yt * qd + sum * pd;
        const t_poly cup = scaled(poly({1.0, -1.0}), g.dv / g.cc);
        nin = sum * t_u;
        nin_d = sum * t_d;
        din = sum * sum * q + cup * t_u;
        din_d = sum * sum * qd + cup * t_d;
    }
    else
    {
        nin = p;
        nin_d = pd;
        din = q;
        din_d = qd;
    }
    // Dividing by the first denominator term turns the filter into a recursion whose present
    // output has weight 1. The feedback coefficients are therefore stored negated, and ac[n][0] is
    // 0. A zero d0 counts as not finite and ends in the silent bore below.
    const double d0 = din.c[0];
    bool finite = std::isfinite(d0) && d0 != 0.0;
    for (int k = 0; k < 6 && finite; ++k)
    {
        bore.bc[n][k] = in.gz * nin.c[k] / d0;
        bore.ac[n][k] = k == 0 ? 0.0 : -din.c[k] / d0;
        bore.bcD[n][k] = k < 5 ? in.gz * nin_d.c[k] / d0 : 0.0;
        bore.acD[n][k] = k < 5 ? -din_d.c[k] / d0 : 0.0;
        finite = std::isfinite(bore.bc[n][k]) && std::isfinite(bore.ac[n][k]) &&
                 std::isfinite(bore.bcD[n][k]) && std::isfinite(bore.acD[n][k]);
    }
    if (!finite)
    {
        // A geometry with no finite filter gives a silent bore rather than NaN.
        for (int k = 0; k < 6; ++k)
            bore.bc[n][k] = bore.ac[n][k] = bore.bcD[n][k] = bore.acD[n][k] = 0.0;
    }
    return t;
}

// Equal temperament around note 69: with a4 = 440, note 81 gives 880 and note 57 gives 220.
double note_hz(const t_brass_inputs& in, int n)
{
    return in.a4 * std::pow(2.0, (n - 69) / 12.0);
}

// Numerator and denominator of a note's impedance at angular frequency w per sample.
void impedance(const t_brass_bore& bore, int n, int delay, double w, std::complex<double>& num,
               std::complex<double>& den)
{
    // The feedback terms are subtracted from 1 because they are stored negated. The delayed taps
    // sit at delay + j for j from 0 to 4; the sixth stored delayed coefficient is 0 and is not
    // visited.
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> zk(1.0, 0.0);
    num = 0.0;
    den = 1.0;
    for (int j = 0; j <= 5; ++j)
    {
        num += bore.bc[n][j] * zk;
        if (j > 0)
            den -= bore.ac[n][j] * zk;
        zk *= step;
    }
    std::complex<double> zd = std::polar(1.0, -w * delay);
    for (int j = 0; j < 5; ++j)
    {
        num += bore.bcD[n][j] * zd;
        den -= bore.acD[n][j] * zd;
        zd *= step;
    }
}

void delayed_part(const t_brass_bore& bore, int n, int delay, double w, std::complex<double>& num,
                  std::complex<double>& den)
{
    // The same delayed taps as in impedance, but summed alone and with den positive: the caller
    // scales both sums and subtracts the second.
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> zd = std::polar(1.0, -w * delay);
    num = 0.0;
    den = 0.0;
    for (int j = 0; j < 5; ++j)
    {
        num += bore.bcD[n][j] * zd;
        den += bore.acD[n][j] * zd;
        zd *= step;
    }
}

// The factor is 12 / ln 2, and the extra 0.5 makes floor round to the nearest note: with a4 = 440,
// f = 649.2 gives 76. A frequency of 0, a negative one or NaN gives -1000, below the real notes.
int nearest_note(double f, double a4)
{
    if (!(f > 0.0) || !std::isfinite(f))
        return -1000;
    const double x = std::floor(std::log(f / a4) * 17.31234049066756 + 69.5);
    return static_cast<int>(std::min(std::max(x, -1000.0), 1000.0));
}
} // namespace

// The test is written as a negation so that NaN also gives 0, and the upper bound is applied
// before the cast.
int brass_clamp_delay(double delay)
{
    if (!(delay >= 0.0))
        return 0;
    return static_cast<int>(std::min(delay, static_cast<double>(brass_longest_delay)));
}

// Sets the embouchure filter and the bores of all notes from the geometry alone, with no search,
// and overwrites earlier retuned lengths.
void brass_compute_bore_geometry(const t_brass_inputs& in, t_brass_bore& bore)
{
    const t_geometry g = shared_geometry(in);
    embouchure_filter(in, g, bore);
    for (int n = 0; n < brass_notes; ++n)
    {
        const double fn = note_hz(in, n);
        // A quarter wave less the mouthpiece: 440 Hz needs 0.1932, or 0.1726 after a throat of
        // 0.01633 and a cup of 0.00423. From nob upward the bore is three times as long and sounds
        // on its third harmonic, with the register delay at a third of the bore's. High notes can
        // come out negative here, hence the floor on the next step.
        double h = 85.0 / fn - in.l1 - g.lc;
        if (n >= in.nob)
            h *= 3.0;
        h = std::max(h, 170.0 / in.fs);
        const double t = note_tables(in, g, bore, h, n, true);
        if (n < in.nob)
            bore.register_delay[n] = bore.bore_delay[n];
        else
            bore.register_delay[n] = std::min(
                std::max(static_cast<int>(std::floor(std::min(t, 1e6) * 0.33333333333333337 + 0.5)), 1),
                8186);
    }
}

// Recomputes one note at a new length. It leaves register_delay and the embouchure filter as they
// were, so a caller that changes the length must set the register delay itself. A length that is
// not finite keeps the present one, which must already have been set.
void brass_bore_response(const t_brass_inputs& in, t_brass_bore& bore, double length, int note)
{
    if (note < 0 || note >= brass_notes)
        return;
    const t_geometry g = shared_geometry(in);
    // Never shorter than one sample of two-way travel, whatever a retuning asks.
    double h = std::isfinite(length) ? std::max(length, 170.0 / in.fs) : bore.bore_length[note];
    note_tables(in, g, bore, h, note, false);
}

// Keeps the lengths of notes 20 to 95 and renews their filters and delays from the current inputs;
// notes outside that range keep their old ones.
void brass_middle_bore_response(const t_brass_inputs& in, t_brass_bore& bore)
{
    for (int n = 20; n <= 95; ++n)
        brass_bore_response(in, bore, bore.bore_length[n], n);
}

// Starts again from the plain geometry, then finds for each note where the bore's reflection meets
// the lip's and rescales the bore by the error. Notes are handled up to one above that nearest the
// reed frequency; an unusable reed frequency makes last 0 and leaves the notes at their geometry.
void brass_build_note_tables(const t_brass_inputs& in, t_brass_tables& tables)
{
    t_brass_bore& bore = tables.bore;
    const int nob = in.nob;
    const double gz = 0.5830951894845301 * in.z_cor;
    const double kappa = 0.9705882352941174 * gz;
    const int nr = nearest_note(in.reed_frequency, in.a4);
    const int last = nr < 126 ? std::max(nr + 2, 0) : brass_notes;
    brass_compute_bore_geometry(in, bore);

    // One bin is one hertz at an even whole rate: 44100 gives 22050 bins up to Nyquist. The search
    // relies on this when it compares bin numbers with note frequencies.
    const int count = std::max(static_cast<int>(std::floor(in.fs / 2.0)), 1);
    const double delta = dsp::pi / count;
    // The crossing search reads bins up to 4096 whatever the rate.
    std::vector<double> lip(std::max(count, 4097), 0.0);
    const t_brass_lip& l = in.lip;
    for (int k = 0; k < count; ++k)
    {
        const double w = k * delta;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
        const std::complex<double> zd = std::polar(1.0, -l.Da * w), zd1 = std::polar(1.0, -(l.Da + 1) * w);
        const std::complex<double> a = 1.0 - (l.aa1 * z1 + l.aa2 * z2 + l.aaD * zd + l.aaDm1 * zd1);
        const std::complex<double> b = l.ba1 * z1 + l.ba2 * z2 + l.baDm1 * zd1;
        const std::complex<double> ratio = ((1.0 + kappa) * a - gz * b) / ((1.0 - kappa) * a + gz * b);
        lip[k] = std::isfinite(ratio.imag()) ? ratio.imag() : 0.0;
    }
    std::vector<float> v(4098, 0.0f);
    for (int pass = 0; pass < 5; ++pass)
        for (int n = 0; n < last; ++n)
        {
            const double fn = note_hz(in, n);
            const bool high = n >= nob;
            const double divisor = high ? 3.0 : 1.5;
            const int wanted = high ? 2 : 1;
            const double e = in.register_hole;
            // The search starts below the wanted pitch. A low note at 440 Hz starts at bin 293 and
            // takes the first crossing; an overblown one starts at 147, near its fundamental, and
            // takes the second.
            const int k0 = std::min(std::max(static_cast<int>(std::floor(fn / divisor + 0.5)), 20), 4000);
            // v is reused by all notes. Two positive seeds keep the first comparison from reading
            // what the previous note left there.
            v[k0 - 1] = 1.0f;
            v[k0] = 1.0f;
            int found = 0;
            int fsel = 0;
            for (int k = k0 + 1; k <= 4096 && found < wanted; ++k)
            {
                const double w = k * delta;
                std::complex<double> num, den;
                impedance(bore, n, bore.bore_delay[n], w, num, den);
                if (high)
                {
                    // An overblown note also hears the shorter reflection from the register hole,
                    // weighted by 1 - e; at e = 1 it vanishes.
                    std::complex<double> rn, rd;
                    delayed_part(bore, n, bore.register_delay[n], w, rn, rd);
                    num += (1.0 - e) * rn;
                    den -= (1.0 - e) * rd;
                }
                const std::complex<double> r = (num - den) / (num + den);
                v[k] = static_cast<float>(r.imag() - lip[k]);
                if ((v[k] <= 0.0f && v[k - 1] >= 0.0f) || k == 4095)
                {
                    ++found;
                    fsel = std::fabs(v[k]) < std::fabs(v[k - 1]) ? k : k - 1;
                }
            }
            // A note with fewer crossings than it needs keeps its bore.
            if (found < wanted || fsel <= 0)
                continue;
            // A note found too high gets a longer bore: 450 Hz where 440 is wanted stretches it by
            // 1.023. The mouthpiece and the lip do not scale with the length, so one correction is
            // not exact and the passes repeat it.
            brass_bore_response(in, bore, bore.bore_length[n] * fsel / fn, n);
            // An overblown bore holds about one and a half periods, so taking one period off
            // leaves the half that is a third of it. With a bore delay of 150 and a period of 100
            // samples the register delay is 50.
            if (!high)
                bore.register_delay[n] = bore.bore_delay[n];
            else
                bore.register_delay[n] = std::min(
                    std::max(static_cast<int>(std::floor(bore.bore_delay[n] + 0.5 - in.fs / fsel)), 1), 8186);
            tables.tube_D[n] = bore.bore_delay[n];
            tables.tube_D_copy[n] = bore.bore_delay[n];
            tables.note_delay[n] = bore.bore_delay[n];
            tables.reg_D[n] = bore.register_delay[n];
            tables.reg_delay[n] = bore.register_delay[n];
            tables.retuned[n] = true;
        }
    tables.reset_tuned_values = true;
}

// Tunes one tube per valve step, l semitones below pitchbase, and then assigns notes to tubes. It
// starts from the bores already in the tables. Step 0 must come first, since it sets the target
// the others follow; if it finds too few resonances, target stays 0 and no tube is changed.
void brass_build_note_tables_alt(const t_brass_inputs& in, t_brass_tables& tables)
{
    t_brass_bore& bore = tables.bore;
    const int pistons = std::max(in.piston, 0);
    const int base = in.pitchbase;
    const int count = std::max(static_cast<int>(std::floor(in.fs / 2.0)), 1);
    const double delta = dsp::pi / count;
    std::vector<std::vector<int>> res(pistons);
    std::vector<double> s(2000);
    double target = 0.0;
    for (int l = 0; l < pistons; ++l)
    {
        const int g = std::max(base - l, 0);
        const double scale = std::pow(2.0, -l / 12.0);
        for (int rep = 0; rep < 4; ++rep)
        {
            for (int m = 0; m < 2000; ++m)
            {
                std::complex<double> num, den;
                impedance(bore, g, bore.bore_delay[g], (m + 1) * delta, num, den);
                // This has the opposite sign of the impedance's imaginary part, found without
                // dividing. It rises through zero where that part falls, at a resonance. Entry m
                // belongs to bin m + 1.
                s[m] = den.imag() * num.real() - den.real() * num.imag();
            }
            // Index 0 holds a placeholder so that res[l][c] is resonance number c.
            res[l].assign(1, 0);
            for (int j = 2; j <= 1998; ++j)
                if (s[j - 2] <= 0.0 && s[j - 1] >= 0.0)
                    res[l].push_back(std::fabs(s[j - 2]) <= s[j - 1] ? j - 1 : j);
            const int found = static_cast<int>(res[l].size()) - 1;
            // Fewer than two resonances give no mean pitch: this combination keeps its tube.
            if (found < 2)
                continue;
            // The pitch is the mean of resonances 2 to 4, each divided by its number; the first is
            // left out. Resonances at 230, 351 and 472 give 115, 117 and 118, so 116.7. At least
            // two are needed, or the divisor k - 1 would be 0.
            const int k = std::min(found, 4);
            double f0 = 0.0;
            for (int c = 2; c <= k; ++c)
                f0 += static_cast<double>(res[l][c]) / c;
            f0 /= (k - 1);
            if (l == 0)
            {
                // The open tube is drawn to the nearest tempered note rather than to a fixed one,
                // and the other tubes are tuned the right number of semitones below it.
                const int nearest = nearest_note(f0, in.a4);
                target = in.a4 * std::pow(2.0, (nearest - 69) / 12.0);
            }
            if (target > 0.0)
                brass_bore_response(in, bore, bore.bore_length[g] * f0 / (target * scale), g);
        }
    }
    for (int n = 20; n <= 90; ++n)
    {
        const double ft = std::floor(note_hz(in, n) + 0.5);
        double best = 1000.0;
        int winner = -1;
        for (int l = 0; l < pistons; ++l)
            for (size_t c = 1; c < res[l].size(); ++c)
            {
                // Any resonance of any tube may carry the note. Equal distances go to the later,
                // longer tube, and a note with nothing within 1000 Hz stays unmapped.
                const double distance = std::fabs(res[l][c] - ft);
                if (distance <= best)
                {
                    best = distance;
                    winner = l;
                }
            }
        if (winner >= 0)
        {
            tables.note_corresp[n] = std::min(std::max(base - winner, 0), brass_notes - 1);
            tables.mapped[n] = true;
        }
    }
    tables.reset_tuned_values = false;
}

// Gathers into one structure what the functions above read, so they can work without touching the
// record. The angles are taken in radians.
void brass_collect_inputs(const t_brass* self, t_brass_inputs& in)
{
    in.fs = self->sample_rate_d;
    in.a4 = self->a4;
    in.r0 = brass_held(self, brass_tube_radius);
    in.gr = brass_held(self, brass_tube_losses_gain);
    in.l1 = brass_held(self, brass_embouchure_length);
    in.r1 = brass_held(self, brass_embouchure_radius);
    in.rb = brass_held(self, brass_cup_radius);
    in.g1 = brass_held(self, brass_loss_embouchure);
    in.ka = brass_held(self, brass_loss_embouchure_rad);
    in.gz = brass_held(self, brass_embouchure_gain);
    in.ap = brass_held(self, brass_ap);
    in.rr = brass_held(self, brass_tube_radius_rad);
    in.nob = brass_int(self, brass_overblow_note);
    in.tube_angle = self->tube_angle;
    in.embouchure_angle = self->embouchure_angle;
    in.end_sign = self->end_reflection_sign;
    in.radiation_switch = self->radiation_switch;
    in.localized = self->localized_flag;
    in.z_cor = brass_held(self, brass_z_cor);
    in.reed_frequency = self->reed_frequency_setting;
    in.register_hole = brass_held(self, brass_register_hole);
    in.piston = brass_int(self, brass_piston);
    in.pitchbase = brass_int(self, brass_pitchbase);
    in.strong_reed = self->strong_reed_flag;
    // The lip term of the weak-reed retuning: the lip a setting made, not the last note's.
    in.lip = {self->Da,    self->Dm,  self->aa1, self->aa2,  self->aaD,
              self->aaDm1, self->ba1, self->ba2, self->baDm1};
    // This must follow the copy above: for a lip frequency that is not positive and finite it
    // returns without writing, and the copied coefficients stand.
    brass_lip_filter(self, self->lip_omega_setting, in.lip);
}
