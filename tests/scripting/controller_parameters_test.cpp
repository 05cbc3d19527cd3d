// The controller's copy of the DSP's parameters against a storage that marks what it stores: a flush reads
// only the marked host parameters, gives each new value once, and loses none a host thread stores meanwhile.

#include "scripting/controller/controller_parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "modular/graph/dsp_interface.h"
#include "scripting/controller/parameter_controller.h"

namespace
{
// Every mark in index order, taken with no limit.
std::vector<uint64_t> takeAll(ParameterChangeSet& changes)
{
    std::vector<uint64_t> taken;
    changes.take(changes.size(), [&](uint64_t index) { taken.push_back(index); });
    return taken;
}

TEST(ParameterChangeSet, TakesTheMarksBelowTheLimitInOrderAndKeepsTheRest)
{
    struct Case
    {
        const char* what;
        uint64_t count;
        std::vector<uint64_t> marks;
        uint64_t limit;
        std::vector<uint64_t> taken;
        std::vector<uint64_t> left;
    };
    const Case cases[] = {
        {"nothing marked", 130, {}, 130, {}, {}},
        {"word edges", 130, {129, 64, 0, 63}, 130, {0, 63, 64, 129}, {}},
        {"a mark twice", 10, {5, 2, 5}, 10, {2, 5}, {}},
        {"past the last", 130, {130, 1000, 4}, 130, {4}, {}},
        {"limit on a word edge", 130, {70, 3, 64}, 64, {3}, {64, 70}},
        {"limit inside a word", 130, {65, 64, 1}, 65, {1, 64}, {65}},
        {"limit past the count", 3, {2}, 1000, {2}, {}},
    };
    for (const Case& c : cases)
    {
        ParameterChangeSet changes;
        changes.resize(c.count);
        for (uint64_t index : c.marks)
            changes.mark(index);
        std::vector<uint64_t> taken;
        changes.take(c.limit, [&](uint64_t index) { taken.push_back(index); });
        EXPECT_EQ(taken, c.taken) << c.what;
        EXPECT_EQ(takeAll(changes), c.left) << c.what;
        EXPECT_TRUE(takeAll(changes).empty()) << c.what;
    }
}

// A storage that marks every value it stores, as the plug-in's does, and counts the values read from it.
class MarkingController : public QelParameterControllerInterface
{
public:
    explicit MarkingController(size_t count) : values_(count)
    {
        changes_.resize(count);
        for (auto& value : values_)
            value.store(0.0f, std::memory_order_relaxed);
    }
    void setParameter(int32_t index, float value) override
    {
        values_[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
        changes_.mark(static_cast<uint64_t>(index));
    }
    float getParameter(int32_t index) override
    {
        reads.push_back(index);
        return values_[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }
    ParameterChangeSet* changes() override { return &changes_; }

    std::vector<int32_t> reads;

private:
    std::vector<std::atomic<float>> values_;
    ParameterChangeSet changes_;
};

// Exported parameters, all starting at 0; remembers what it is given, in order.
class GivenDsp : public QelDSPInterface
{
public:
    explicit GivenDsp(uint32_t count) : count_(count) {}
    uint32_t getParameterCount() override { return count_; }
    uint32_t getExportedParameterCount() override { return count_; }
    float getParameter(uint32_t) override { return 0.0f; }
    void setParameter(uint32_t index, float value) override { given.push_back({index, value}); }

    struct Given
    {
        uint32_t index;
        float value;
        bool operator==(const Given& other) const { return index == other.index && value == other.value; }
    };
    std::vector<Given> given;

private:
    uint32_t count_;
};

void PrintTo(const GivenDsp::Given& given, std::ostream* out)
{
    *out << given.index << "=" << given.value;
}

// Bound, with a first flush behind it, and nothing read or given since.
struct FlushedParameters
{
    explicit FlushedParameters(uint32_t count) : storage(count), dsp(count)
    {
        parameters.bind(dsp, &storage);
        parameters.flush(dsp);
        storage.reads.clear();
        dsp.given.clear();
    }

    MarkingController storage;
    GivenDsp dsp;
    ControllerParameters parameters;
};

TEST(SynthControllerParameters, AFlushReadsOnlyTheHostParametersStoredSinceTheLast)
{
    FlushedParameters f(200);
    f.parameters.flush(f.dsp);
    EXPECT_TRUE(f.storage.reads.empty());
    EXPECT_TRUE(f.dsp.given.empty());

    f.storage.setParameter(150, 0.5f);
    f.storage.setParameter(7, 0.25f);
    f.parameters.flush(f.dsp);
    EXPECT_EQ(f.storage.reads, (std::vector<int32_t>{7, 150}));
    EXPECT_EQ(f.dsp.given, (std::vector<GivenDsp::Given>{{7, 0.25f}, {150, 0.5f}}));

    f.storage.reads.clear();
    f.parameters.flush(f.dsp);
    EXPECT_TRUE(f.storage.reads.empty());
}

TEST(SynthControllerParameters, AStoredValueReachesTheDspOnlyWhenItIsNew)
{
    struct Case
    {
        const char* what;
        float stored;
        bool given;
    };
    const Case cases[] = {
        {"the value the DSP has", 0.0f, false},
        {"not a number", std::nanf(""), false},
        {"a new value", 0.75f, true},
    };
    for (const Case& c : cases)
    {
        FlushedParameters f(4);
        f.storage.setParameter(2, c.stored);
        f.parameters.flush(f.dsp);
        EXPECT_EQ(f.storage.reads, (std::vector<int32_t>{2})) << c.what;
        EXPECT_EQ(f.dsp.given.size(), c.given ? 1u : 0u) << c.what;
    }
}

// The DSP ends with the last value the host thread stored in each parameter, however the stores and the
// flushes interleave.
TEST(SynthControllerParameters, NoValueAHostThreadStoresDuringFlushesIsLost)
{
    constexpr uint32_t count = 130;
    constexpr int rounds = 2000;
    FlushedParameters f(count);
    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            for (int round = 1; round <= rounds; ++round)
                for (uint32_t index = round % 3; index < count; index += 3)
                    f.storage.setParameter(static_cast<int32_t>(index), static_cast<float>(round));
            done.store(true, std::memory_order_release);
        });
    while (!done.load(std::memory_order_acquire))
    {
        f.parameters.flush(f.dsp);
        f.storage.reads.clear();
        std::this_thread::yield();
    }
    host.join();
    f.parameters.flush(f.dsp);

    std::vector<float> last(count, 0.0f);
    for (const GivenDsp::Given& given : f.dsp.given)
        last[given.index] = given.value;
    for (uint32_t index = 0; index < count; ++index)
    {
        // The last round whose stride covers the index.
        int round = rounds;
        while (static_cast<uint32_t>(round % 3) != index % 3)
            --round;
        EXPECT_EQ(last[index], static_cast<float>(round)) << index;
    }
}
} // namespace
