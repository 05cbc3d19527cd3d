// A plain-record module under test, made from its creation line the way a graph makes it: each input fed
// through a real connection from its own source buffer (or left free, reading silence), each output read
// through a connection by a listening record, so the module sees connected ports and private buffers. The
// fixture sends it messages, asks it for parameter values, keeps every report it makes and writes and reads
// its patch text. Header only: suites that include it link the engine themselves.
//
//     RecordModule gain(create_gain, "44100 1024 g");
//     ASSERT_TRUE(gain.made());
//     gain.fill(1, 0.5f);
//     gain.setValue(2, 0.25f);
//     gain.process(64);
//     EXPECT_FLOAT_EQ(gain.out(1)[63], 0.125f);
#pragma once

#include "modular/records/connection.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/records/signal_pool.h"
#include "modular/registry/type_registration.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// One report as the sink saw it; a text report keeps its own copy of the text.
struct RecordedReport
{
    int kind;
    int id;
    int integer;
    float real;
    std::string text;
};

// Keeps every report in order. Integer reports carry `integer`, float reports `real`.
class RecordingReportSink : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override
    {
        RecordedReport report{message.kind, message.parameter_id, 0, 0.0f, {}};
        if (message.kind == message_float)
            report.real = message.value.real;
        else if (message.kind == message_text_copy && message.value.text != nullptr)
            report.text = message.value.text;
        else
            report.integer = message.value.integer;
        reports.push_back(report);
    }

    void clear() { reports.clear(); }

    // The reports made under `id`, in order.
    std::vector<RecordedReport> under(int id) const
    {
        std::vector<RecordedReport> found;
        for (const RecordedReport& report : reports)
            if (report.id == id)
                found.push_back(report);
        return found;
    }

    // The ids reported, in order, repeats included.
    std::vector<int> ids() const
    {
        std::vector<int> result;
        for (const RecordedReport& report : reports)
            result.push_back(report.id);
        return result;
    }

    std::vector<RecordedReport> reports;
};

class RecordModule
{
public:
    // Inputs listed in `free_inputs` (1-based) stay unconnected. A line the creator refuses leaves the
    // fixture without a record: made() is false and nothing else may be used.
    RecordModule(ModuleCreator creator, const std::string& line, int block = 1024,
                 const std::vector<int>& free_inputs = {})
        : block_(block)
    {
        root_ = new_container_module("0 0 root");
        pool_ = signal_pool_new(block);
        record_ = creator(line.c_str());
        if (record_ == nullptr)
            return;
        const int inputs = record_->input_count;
        const int outputs = record_->output_count;
        source_ = plain_record(0, inputs);
        module_append_child(root_, record_);
        listener_ = plain_record(outputs, 0);
        for (int port = 1; port <= inputs; ++port)
            if (std::find(free_inputs.begin(), free_inputs.end(), port) == free_inputs.end())
                module_connect(source_, port, record_, port);
        for (int port = 1; port <= outputs; ++port)
            module_connect(record_, port, listener_, port);
        module_tree_build_buffer_tables(pool_, root_);
        record_->sink = &sink;
    }
    ~RecordModule()
    {
        module_free_tree(root_);
        signal_pool_free(pool_);
    }
    RecordModule(const RecordModule&) = delete;
    RecordModule& operator=(const RecordModule&) = delete;

    bool made() const { return record_ != nullptr; }
    t_module* record() const { return record_; }
    int block() const { return block_; }

    // The buffer that feeds input `port` (a free input reads silence instead), and what output `port` wrote.
    float* in(int port) const { return module_get_output_buffer(source_, port); }
    const float* out(int port) const { return module_get_input_buffer(listener_, port); }

    void fill(int port, float value) const { std::fill(in(port), in(port) + block_, value); }
    // The samples from the start of the block; the rest of the buffer keeps what it held.
    void feed(int port, const std::vector<float>& samples) const
    {
        std::copy(samples.begin(), samples.begin() + std::min<size_t>(samples.size(), block_), in(port));
    }
    std::vector<float> output(int port, int frames) const
    {
        return std::vector<float>(out(port), out(port) + frames);
    }

    void process(int frames) const { record_->process(record_, frames); }
    // Runs `frames` samples in blocks of at most the fixture's block size, the inputs holding what they hold,
    // and answers what output `port` wrote, block after block.
    std::vector<float> run(int port, int frames) const
    {
        std::vector<float> heard;
        while (frames > 0)
        {
            const int n = std::min(frames, block_);
            process(n);
            heard.insert(heard.end(), out(port), out(port) + n);
            frames -= n;
        }
        return heard;
    }

    // A message to the set_parameter slot; answers the slot's result.
    int send(t_message message) const { return record_->set_parameter(record_, &message); }
    // Kind 7: the value in the parameter's own units.
    int setValue(int id, float value) const
    {
        t_message message{};
        message.kind = message_direct_value;
        message.parameter_id = id;
        message.value.real = value;
        return send(message);
    }
    // Kind 1: a MIDI position 0..127.
    int setPosition(int id, int position) const
    {
        t_message message{};
        message.kind = message_int;
        message.parameter_id = id;
        message.value.integer = position;
        return send(message);
    }
    // Kind 2: a fractional MIDI position.
    int setPosition(int id, float position) const
    {
        t_message message{};
        message.kind = message_float;
        message.parameter_id = id;
        message.value.real = position;
        return send(message);
    }

    // The get_parameter slot's answer; false when the record gave none.
    bool get(int id, t_message& answer) const
    {
        answer = t_message{};
        return record_->get_parameter != nullptr && record_->get_parameter(record_, id, &answer) == 0;
    }

    // Exported records report what they load and what they change; the graph marks them so.
    void exportRecord(bool on = true) const { module_set_exported(record_, on ? 1 : 0); }

    // What the save slot writes as the body of the block, each line after `indent`.
    std::string saved(const char* indent = "  ") const
    {
        std::ostringstream out;
        record_->save(record_, out, indent);
        return out.str();
    }
    // Feeds a block body (parameter lines up to and including its "}") to the load slot.
    void load(const std::string& body) const
    {
        std::istringstream in(body);
        record_->load(record_, in);
    }
    // The whole block, header and braces, as a patch holds it (the record is exported for it).
    std::string patch() const
    {
        exportRecord();
        std::ostringstream out;
        write_patch(record_, out, "");
        return out.str();
    }
    // Reads a whole patch block into the record whatever its header names (the record is exported for it).
    void readPatch(const std::string& text) const
    {
        exportRecord();
        std::istringstream in(text);
        read_patch(record_, in, false);
    }

    RecordingReportSink sink;

private:
    t_module* plain_record(int inputs, int outputs)
    {
        t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        module_init(record, inputs, outputs);
        module_append_child(root_, record);
        return record;
    }

    int block_;
    t_module* root_ = nullptr;
    SignalBufferPool* pool_ = nullptr;
    t_module* record_ = nullptr;
    t_module* source_ = nullptr;
    t_module* listener_ = nullptr;
};

// Saves `from`'s body, loads it into a fresh record made from `line` and answers what that one saves: equal
// to the first text when the patch text round-trips.
inline std::string saved_after_round_trip(const RecordModule& from, ModuleCreator creator,
                                          const std::string& line)
{
    const std::string text = from.saved() + "}\n";
    RecordModule copy(creator, line, from.block());
    if (!copy.made())
        return {};
    copy.load(text);
    return copy.saved();
}
