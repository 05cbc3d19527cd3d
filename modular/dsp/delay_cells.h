// Delay lines as rings of float cells, and the three per-sample steps that walk two lines together through
// cursors pointing at their current cells. The wave-guide elements build their rings from these cells.
#pragma once

struct t_cell_float
{
    float value;
    t_cell_float* next;
    t_cell_float* previous;
};

inline void clearAndAdvanceLines(t_cell_float*& a, t_cell_float*& b)
{
    a->value = 0.0f;
    b->value = 0.0f;
    a = a->next;
    b = b->next;
}

inline void addAndAdvanceLines(t_cell_float*& read, t_cell_float*& write, float x)
{
    write->value = x + read->value;
    read = read->next;
    write = write->next;
}

inline float differenceAndAdvanceLines(t_cell_float*& a, t_cell_float*& b)
{
    const float difference = a->value - b->value;
    a = a->next;
    b = b->next;
    return difference;
}
