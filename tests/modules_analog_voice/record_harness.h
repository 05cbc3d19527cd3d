// A plain-record module under test: it owns the record and one buffer of `block` samples per port (inputs
// first, then outputs, in the record's buffer table), and sends it parameter messages.
#pragma once

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"

#include <vector>

class RecordHarness
{
public:
    RecordHarness(t_module* record, int ports, int block)
        : record_(record), block_(block), buffers_(ports, std::vector<float>(block))
    {
        record_->buffer_table = new t_port_buffers[ports];
        for (int k = 0; k < ports; ++k)
            record_->buffer_table[k] = {buffers_[k].data(), nullptr};
    }
    ~RecordHarness() { module_free_tree(record_); }
    RecordHarness(const RecordHarness&) = delete;
    RecordHarness& operator=(const RecordHarness&) = delete;

    void set(int id, float value)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.parameter_id = id;
        message.value.real = value;
        record_->set_parameter(record_, &message);
    }

    void setMidi(int id, int position)
    {
        t_message message{};
        message.kind = message_int;
        message.parameter_id = id;
        message.value.integer = position;
        record_->set_parameter(record_, &message);
    }

    t_module* record() { return record_; }

protected:
    t_module* record_;
    int block_;
    std::vector<std::vector<float>> buffers_;
};
