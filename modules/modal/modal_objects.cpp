/*
 * Turns an object's creation line into a mode bank module: it reads and checks the fields, builds
 * a model tuned to the wanted fundamental, places the excitation and listening points on it, and
 * hands the bank's creator a new line together with the model. modal_object_create runs this whole
 * path and owns the model until the creator returns. modal_bank_line_read is the receiving end and
 * must read the fields in the order modal_object_bank_line writes them. The length on the object's
 * line does not set the pitch: it scales the positions and, for surfaces, gives the ratio of the
 * sides.
 */
#include "modules/modal/modal_objects.h"

#include <cmath>
#include <cstdio>

#include "modular/dsp/modal_model.h"
#include "modular/dsp/numbers.h"
#include "modular/text/creation_line.h"
#include "modules/modal/mode_bank.h"

namespace
{
// The one-dimensional objects' stiffness and density: sqrt(stiffness/density) = 100.
constexpr float line_stiffness = 100.0f;
constexpr float line_density = 0.01f;
constexpr float surface_stiffness = 100.0f;

struct t_object_fields
{
    float length = 0.0f;
    // Stays 1 for objects whose line carries no width, so that usable accepts them.
    float width = 1.0f;
    float frequency = 0.0f;
    float decay = 0.0f;
    float inharmonicity = 0.0f;
    int modes = 0;
    float excitation_x = 0.0f;
    float excitation_y = 0.0f;
    float listening_x = 0.0f;
    float listening_y = 0.0f;
};

bool surface(t_modal_object object)
{
    return object == modal_membrane || object == modal_plate;
}

// Each call takes the next field of the line, so the order of the statements is the line's format.
// Errors are not looked at here; the caller asks line.ok() once at the end.
void read_fields(t_modal_object object, CreationLine& line, t_object_fields& fields)
{
    fields.length = line.number();
    if (surface(object))
        fields.width = line.number();
    fields.frequency = line.number();
    fields.decay = line.number();
    if (object == modal_string)
        fields.inharmonicity = line.number();
    fields.modes = line.count(1, modal_max_modes);
    fields.excitation_x = line.number();
    if (surface(object))
        fields.excitation_y = line.number();
    fields.listening_x = line.number();
    if (surface(object))
        fields.listening_y = line.number();
}

bool usable(const t_object_fields& fields)
{
    // A NaN fails these comparisons and is refused with the rest; a decay of 0 is allowed.
    return fields.length > 0.0f && fields.width > 0.0f && fields.frequency > 0.0f && fields.decay >= 0.0f;
}

bool positive_float(double value)
{
    // The lengths and densities are worked out as doubles but passed on as floats, so a value that
    // becomes infinite when narrowed is refused here.
    return value > 0.0 && static_cast<float>(value) < HUGE_VALF;
}

// With these inputs the lowest mode of every object lies at 2 pi frequency rad/s.
t_modal_model* build_model(t_modal_object object, const t_object_fields& f)
{
    const double frequency = f.frequency;
    const double omega = dsp::two_pi * frequency;
    switch (object)
    {
    case modal_string:
    {
        // A string's fundamental is wave speed / (2 * length) and the speed is fixed at 100, so 50
        // Hz needs length 1 and 100 Hz needs 0.5.
        const double length = 100.0 / (2.0 * frequency);
        if (!positive_float(length))
            return nullptr;
        return make_string_modal_model(f.modes, static_cast<float>(length), line_stiffness, line_density,
                                       f.decay, f.inharmonicity);
    }
    case modal_beam:
    case modal_marimba:
    {
        // Solves omega = (4.73 / length)^2 * 100 for the length; an omega of 100 rad/s gives 4.73.
        const double length = 4.73 * std::sqrt(100.0 / omega);
        if (!positive_float(length))
            return nullptr;
        return object == modal_beam ? make_beam_modal_model(f.modes, static_cast<float>(length),
                                                            line_stiffness, line_density, f.decay)
                                    : make_marimba_modal_model(f.modes, static_cast<float>(length),
                                                               line_stiffness, line_density, f.decay);
    }
    case modal_membrane:
    case modal_plate:
    {
        // The model's sides are 1 and r, so only the ratio of the line's sides matters, and the
        // pitch is set through the density. A square membrane at 100 Hz has spread 2 and density 2
        // * 100 / 40000 = 0.005; the plate squares the spread and uses 100 pi squared in place of
        // 100, which gives about 0.0987.
        const float r = f.width / f.length;
        const double spread = 1.0 + 1.0 / (static_cast<double>(r) * r);
        const double density = object == modal_plate
                                   ? spread * spread * 986.9604401089358 / (4.0 * frequency * frequency)
                                   : spread * 100.0 / (4.0 * frequency * frequency);
        if (!positive_float(r) || !positive_float(density))
            return nullptr;
        return object == modal_plate ? make_plate_modal_model(f.modes, 1.0f, r, surface_stiffness,
                                                              static_cast<float>(density), f.decay)
                                     : make_membrane_modal_model(f.modes, 1.0f, r, surface_stiffness,
                                                                 static_cast<float>(density), f.decay);
    }
    }
    return nullptr;
}
} // namespace

int modal_object_point(float position, float length, int points)
{
    const float share = position / length;
    const float scaled = share * static_cast<float>(points + 1);
    // Adding 0.4 before truncating moves up only from a fraction of about 0.6. Position 0.5 on
    // length 1 with 9 points scales to 5 and gives index 4, the middle point.
    const double nearest = std::trunc(static_cast<double>(scaled) + 0.4);
    // Written as a negation so that a NaN also ends at point 0.
    if (!(nearest >= 1.0))
        return 0;
    // Checked before the cast to int, which is undefined for values an int cannot hold.
    if (nearest >= points)
        return points - 1;
    return static_cast<int>(nearest) - 1;
}

// The checks on the line come before build_model and nothing after it can refuse, so no early
// return leaves a model behind. build is written only on success, and from then on the caller has
// to free build.model.
bool modal_object_build(t_modal_object object, const char* text, t_modal_object_build& build)
{
    CreationLine line(text);
    t_object_fields fields;
    read_fields(object, line, fields);
    const char* name = line.name();
    // The rate is taken as a whole number, as the bank's line carries it.
    if (!line.ok() || !usable(fields) || line.rate() < 1.0f)
        return false;
    t_modal_model* model = build_model(object, fields);
    if (model == nullptr)
        return false;
    build.model = model;
    build.rate = static_cast<int>(line.rate());
    build.block_size = line.blockSize();
    build.mode_count = fields.modes;
    build.name = name;
    if (surface(object))
    {
        // The grid side of the positions is truncated where the builders round it.
        const int side = static_cast<int>(std::sqrt(static_cast<double>(fields.modes)));
        // Points are numbered row by row along the width. With 9 modes the side is 3, and the
        // centre of the surface gives 1 * 3 + 1 = 4; with 50 modes the side is 7 and the highest
        // point is 6 * 7 + 6 = 48.
        build.excitation = modal_object_point(fields.excitation_x, fields.length, side) * side +
                           modal_object_point(fields.excitation_y, fields.width, side);
        build.listening = modal_object_point(fields.listening_x, fields.length, side) * side +
                          modal_object_point(fields.listening_y, fields.width, side);
    }
    else
    {
        build.excitation = modal_object_point(fields.excitation_x, fields.length, fields.modes);
        build.listening = modal_object_point(fields.listening_x, fields.length, fields.modes);
    }
    return true;
}

std::string modal_object_bank_line(const t_modal_object_build& build, const char* object_name)
{
    // The 0 at the end fills the field that modal_bank_line_read stores as reserved.
    std::string line = std::to_string(build.rate) + " " + std::to_string(build.block_size) + " " +
                       std::to_string(build.mode_count) + " " + std::to_string(build.excitation) + " " +
                       std::to_string(build.listening) + " 0";
    // A line without an instance name must not make the object's name the instance name.
    if (!build.name.empty())
        line += " " + build.name + " " + object_name;
    return line;
}

t_module* modal_object_create(t_modal_object object, const char* line, const char* object_name,
                              t_modal_bank_creator create)
{
    t_modal_object_build build;
    if (!modal_object_build(object, line, build))
        return nullptr;
    // The model is freed right after this call whether or not a record was made, so the creator
    // must copy what it needs and keep neither pointer.
    t_module* record = create(modal_object_bank_line(build, object_name).c_str(), build.model);
    free_modal_model(build.model);
    return record;
}

// read is filled even when the answer is false, so a caller can still see what the line said. The
// points are checked against the model's own point_count, which is touched only once the model is
// known not to be null.
bool modal_bank_line_read(const char* text, const t_modal_model* model, t_modal_bank_line& read)
{
    CreationLine line(text);
    read.rate = line.rate();
    read.mode_count = line.count(1, modal_max_modes);
    read.excitation = line.wholeNumber();
    read.listening = line.wholeNumber();
    read.reserved = line.wholeNumber();
    read.name = line.name();
    if (!line.ok() || model == nullptr)
        return false;
    const int points = model->point_count;
    return read.excitation >= 0 && read.excitation < points && read.listening >= 0 && read.listening < points;
}

t_module* modal_bank_refuse_text(const char* type_name, const char* object_types)
{
    std::fprintf(stderr, "%s: a creation line alone names no modal model; create one of %s instead\n",
                 type_name, object_types);
    return nullptr;
}
