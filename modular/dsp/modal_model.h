// Modal models: a vibrating object (free bar, tuned bar, stiff string, simply supported plate, membrane)
// sampled at N points, with N modes, its mass, damping and stiffness matrices in point coordinates, the
// matrix of mode shapes (row = point, column = mode) and its inverse, and the modes' angular frequencies.
// The builders run where modules are created, never on the audio thread; whoever builds a model releases it
// with free_modal_model. Matrices are N x N doubles stored row by row.
#pragma once

#include <cstdint>

struct t_modal_model
{
    int32_t point_count;
    double* mass_matrix;
    double* damping_matrix;
    double* stiffness_matrix;
    double* shape_matrix;
    double* shape_inverse;
    double* mode_omega;
    int32_t* point_index;
    // {length, stiffness, density} for the one-dimensional objects, {size_x, size_y, stiffness, density}
    // for the plate and the membrane.
    float* geometry;
};

// The most points a builder accepts: building costs order N^3 and N^2 doubles per matrix.
constexpr int modal_model_max_points = 256;

// Each answers a new model, or none for a count below 1 or above the bound (for the plate and the
// membrane, the count of grid points they round it to).
t_modal_model* make_beam_modal_model(int count, float length, float stiffness, float density, float decay);
t_modal_model* make_marimba_modal_model(int count, float length, float stiffness, float density, float decay);
t_modal_model* make_string_modal_model(int count, float length, float stiffness, float density, float decay,
                                       float inharmonicity);
t_modal_model* make_plate_modal_model(int count, float size_x, float size_y, float stiffness, float density,
                                      float decay);
t_modal_model* make_membrane_modal_model(int count, float size_x, float size_y, float stiffness,
                                         float density, float decay);
void free_modal_model(t_modal_model* model);

// Angular frequency and damping rate 2c/m of the one-mode string model of that length (the tine and tone
// sections of the fork and the electric piano); false when the model cannot be made.
bool one_mode_string(float length, float& omega, float& damping);

// The point nearest a position along the object's first dimension; positions outside the object give its
// first or last point.
int32_t modal_point_at(const t_modal_model* model, double position);
// Stores value as the point of that position.
int modal_set_point_at(t_modal_model* model, double position, int32_t value);

// Zeroed blocks of the model library; an exhausted heap ends the process with status -1.
double* alloc_vector(int n);
float* alloc_float_vector(int n);
void matrix_transpose_in_place(double* a, int n);
