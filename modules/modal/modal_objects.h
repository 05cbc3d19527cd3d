// The objects that the struck and bowed modal types are made of (string, bar, tuned bar, membrane, plate):
// reading an object's creation line, building its modal model for the wanted fundamental, and turning its
// excitation and listening positions into point numbers of the model; and the channel through which a built
// model reaches a mode bank's creator: as an argument beside the bank's line, never as an address in text.
#pragma once

#include <string>

struct t_modal_model;
struct t_module;

enum t_modal_object : int
{
    modal_string,
    modal_beam,
    modal_marimba,
    modal_membrane,
    modal_plate,
};

// A built object: the model (the caller frees it with free_modal_model) and what the modes need of the line.
struct t_modal_object_build
{
    t_modal_model* model = nullptr;
    int rate = 0;
    int block_size = 0;
    int mode_count = 0;
    int excitation = 0;
    int listening = 0;
    std::string name;
};

// Reads the object's line,
//     string:            rate block length frequency decay inharmonicity modes excitation listening name
//     beam, marimba:     rate block length frequency decay modes excitation listening name
//     membrane, plate:   rate block length width frequency decay modes exc_x exc_y listen_x listen_y name
// and builds its model. False, with no model, for a refused line (modes outside 1..50, a length, width or
// fundamental that is not above 0, a negative decay) or a model that cannot be built.
bool modal_object_build(t_modal_object object, const char* line, t_modal_object_build& build);

// The creation line of the mode bank built from an object, without the model:
//     rate block modes excitation listening 0 name object
std::string modal_object_bank_line(const t_modal_object_build& build, const char* object_name);

// The point of a position along a dimension of `length` sampled at `points` points: the nearest of the
// points that divide it into points + 1 equal parts, held within 0..points - 1.
int modal_object_point(float position, float length, int points);

// Builds the object of `line` and makes a module of it with `create` (a mode bank's creator taking the
// bank's line and the model), then frees the model; none for a refused line.
using t_modal_bank_creator = t_module* (*)(const char* line, const t_modal_model* model);
t_module* modal_object_create(t_modal_object object, const char* line, const char* object_name,
                              t_modal_bank_creator create);

// The bank's line as its creator reads it, with the model it came with: points outside the model, a missing
// model or a mode count outside 1..50 refuse it.
struct t_modal_bank_line
{
    float rate = 0.0f;
    int mode_count = 0;
    int excitation = 0;
    int listening = 0;
    int reserved = 0;
    std::string name;
};
bool modal_bank_line_read(const char* line, const t_modal_model* model, t_modal_bank_line& read);

// What a mode bank type answers to a creation line alone: the model never travels in text, so it names the
// object types to use instead on the standard error stream, and makes no record.
t_module* modal_bank_refuse_text(const char* type_name, const char* object_types);
