// The last host-form value the plug-in answered for each parameter, with the stored value it was answered
// for, so that a host polling every parameter every block costs a comparison instead of a script call, and
// a host writing back the value it read leaves the stored value as it was. Key and result of an entry travel
// together in one 64-bit atomic: a reader never pairs one answer's key with another answer's result,
// whichever threads convert at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class NormalValueCache
{
public:
    // Every entry empty: a key no stored value starts with (the smallest normal float) and result 0.
    void resize(uint64_t count);

    // True with the entry's result when it was answered for `key`, or when the key or `key` is a NaN.
    bool find(uint64_t index, float key, float& result) const;
    void store(uint64_t index, float key, float result);

private:
    uint64_t count_ = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> entries_;
};
