// A module record of this family under test: it owns the record and one buffer per port (inputs first,
// then outputs, as the record's buffer table lists them), marks every port connected unless told
// otherwise, runs blocks through the process slot and sends messages and patch text.
#pragma once

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"

class ModuleBench
{
public:
    static constexpr int capacity = 8192;

    explicit ModuleBench(t_module* record) : record_(record)
    {
        if (record_ == nullptr)
            return;
        const int ports = record_->input_count + record_->output_count;
        buffers_.assign(static_cast<size_t>(ports), std::vector<float>(capacity, 0.0f));
        table_.resize(static_cast<size_t>(ports));
        for (int k = 0; k < ports; ++k)
            table_[static_cast<size_t>(k)] = {buffers_[static_cast<size_t>(k)].data(), nullptr};
        record_->buffer_table = table_.data();
        for (int k = 1; k <= record_->input_count; ++k)
            module_input_port(record_, k)->state = port_receiving;
        for (int k = 1; k <= record_->output_count; ++k)
            module_output_port(record_, k)->state = port_sending;
    }
    ~ModuleBench()
    {
        if (record_ == nullptr)
            return;
        record_->buffer_table = nullptr;
        module_free_tree(record_);
    }
    ModuleBench(const ModuleBench&) = delete;
    ModuleBench& operator=(const ModuleBench&) = delete;

    t_module* record() const { return record_; }
    // 1-based, as the ports are numbered.
    float* in(int number) { return buffers_[static_cast<size_t>(number - 1)].data(); }
    float* out(int number) { return buffers_[static_cast<size_t>(record_->input_count + number - 1)].data(); }
    void fillIn(int number, float value) { std::fill(in(number), in(number) + capacity, value); }
    void disconnectInput(int number) { module_input_port(record_, number)->state = port_free_input; }
    void disconnectOutput(int number) { module_output_port(record_, number)->state = port_free_output; }

    void run(int frames) { record_->process(record_, frames); }

    // Runs `frames` samples in blocks of `block` and answers output `number`, sample by sample. The inputs
    // are read from `input` (per input, one value per sample of the whole run) when given.
    std::vector<float> render(int frames, int block, int number = 1,
                              const std::vector<std::vector<float>>* inputs = nullptr)
    {
        std::vector<float> result;
        for (int start = 0; start < frames; start += block)
        {
            const int n = std::min(block, frames - start);
            if (inputs != nullptr)
                for (size_t k = 0; k < inputs->size(); ++k)
                    if (!(*inputs)[k].empty())
                        std::copy((*inputs)[k].begin() + start, (*inputs)[k].begin() + start + n,
                                  in(static_cast<int>(k) + 1));
            run(n);
            result.insert(result.end(), out(number), out(number) + n);
        }
        return result;
    }

    void send(int kind, int id, float real, int integer = 0)
    {
        t_message message{};
        message.kind = kind;
        message.parameter_id = id;
        if (kind == message_int)
            message.value.integer = integer;
        else
            message.value.real = real;
        record_->set_parameter(record_, &message);
    }
    void sendInt(int id, int value) { send(message_int, id, 0.0f, value); }
    void sendDirect(int id, float value) { send(message_direct_value, id, value); }

    // The get-parameter answer: {result, kind, integer value}.
    struct Answer
    {
        int result;
        int kind;
        int integer;
        float real;
    };
    Answer get(int id) const
    {
        t_message answer{};
        const int result = record_->get_parameter(record_, id, &answer);
        return {result, answer.kind, answer.value.integer, answer.value.real};
    }

    std::string save() const
    {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        record_->save(record_, out, "  ");
        return out.str();
    }
    void load(const std::string& body)
    {
        std::istringstream in(body + "\n}\n");
        in.imbue(std::locale::classic());
        record_->load(record_, in);
    }

private:
    t_module* record_;
    std::vector<std::vector<float>> buffers_;
    std::vector<t_port_buffers> table_;
};
