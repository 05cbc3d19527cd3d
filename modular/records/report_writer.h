// Where module records report their parameter values: every record of a synth holds such a writer as its
// sink and tells it about changed values; the writer passes them on toward the editor. The buffered writer
// keeps one block's numeric reports in fixed storage, for the DSP to hand out after the block. A writer is
// used only by the thread that holds its synth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modular/records/message.h"

struct t_module;

class QelGuiQueueWriter
{
public:
    virtual ~QelGuiQueueWriter() = default;

    virtual void write(const t_message& message) = 0;
    // Asks the record's get_parameter slot for the value and writes the answer when there is one. Answers
    // the slot's result: 0 when the record answered, nonzero (1 without a slot) when nothing was written.
    virtual int writeFromModule(t_module* module, int parameterId);
    virtual void writeInt(t_module* module, int parameterId, int value);
    virtual void writeFloat(t_module* module, int parameterId, float value);
    // The message carries a copy of the text that lives only while `write` runs: a receiver that keeps the
    // text copies it.
    virtual void writeString(t_module* module, int parameterId, const char* text);
};

// One numeric report of a block, as handed out by the DSP.
struct ParameterReport
{
    int32_t moduleId;
    int32_t parameterId;
    float value;
};

class BufferedGuiQueueWriter : public QelGuiQueueWriter
{
public:
    static constexpr size_t capacity = 1024;

    // Integer and float reports are kept, converted to float; other kinds are ignored. Once the buffer is
    // full the rest of the block's reports are dropped.
    void write(const t_message& message) override;
    int writeFromModule(t_module* module, int parameterId) override;
    void writeInt(t_module* module, int parameterId, int value) override;
    void writeFloat(t_module* module, int parameterId, float value) override;
    // Text reports are not buffered.
    void writeString(t_module* module, int parameterId, const char* text) override;

    // Starts a new block's reports.
    void clear() { count_ = 0; }
    const ParameterReport* reports() const { return reports_; }
    uint64_t count() const { return count_; }

private:
    void append(int32_t moduleId, int32_t parameterId, float value);

    ParameterReport reports_[capacity] = {};
    uint64_t count_ = 0;
};
