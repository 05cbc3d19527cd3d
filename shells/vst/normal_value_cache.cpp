/*
 * Answers repeated conversions from two packed words per parameter. A lookup tries the host's
 * write first, then the converter's answer; a store overwrites the previous entry of its kind, and
 * an index past the count misses or is ignored. `resize` swaps the array without synchronisation,
 * so it must not overlap other calls.
 */
#include "shells/vst/normal_value_cache.h"

#include <cfloat>
#include <cstring>

namespace
{
// The key's bits take the upper half, the result's the lower: key 1.0f with result 0.5f packs to
// 0x3F8000003F000000.
uint64_t pack(float key, float result)
{
    uint32_t keyBits;
    uint32_t resultBits;
    std::memcpy(&keyBits, &key, sizeof keyBits);
    std::memcpy(&resultBits, &result, sizeof resultBits);
    return (static_cast<uint64_t>(keyBits) << 32) | resultBits;
}

float unpack(uint64_t entry, int shift)
{
    const auto bits = static_cast<uint32_t>(entry >> shift);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Only NaN differs from itself: without those two tests a NaN stored value would miss at every
// lookup.
bool matches(uint64_t entry, float key)
{
    const float entryKey = unpack(entry, 32);
    return entryKey == key || entryKey != entryKey || key != key;
}

// A written result is a host value, 0..1: a negative one marks the entry empty, whatever key it is asked for.
const uint64_t noWrite = pack(FLT_MIN, -1.0f);
} // namespace

void NormalValueCache::resize(uint64_t count)
{
    entries_.reset(new Entry[count]);
    for (uint64_t i = 0; i < count; ++i)
    {
        entries_[i].answer.store(pack(FLT_MIN, 0.0f), std::memory_order_relaxed);
        entries_[i].write.store(noWrite, std::memory_order_relaxed);
    }
    count_ = count;
}

bool NormalValueCache::find(uint64_t index, float key, float& result) const
{
    if (index >= count_)
        return false;
    const uint64_t write = entries_[index].write.load(std::memory_order_acquire);
    // The empty mark is ruled out first, because a NaN key matches it too and would return its -1.
    if (write != noWrite && matches(write, key))
    {
        result = unpack(write, 0);
        return true;
    }
    const uint64_t answer = entries_[index].answer.load(std::memory_order_acquire);
    if (!matches(answer, key))
        return false;
    result = unpack(answer, 0);
    return true;
}

void NormalValueCache::storeAnswer(uint64_t index, float key, float result)
{
    if (index < count_)
        entries_[index].answer.store(pack(key, result), std::memory_order_release);
}

void NormalValueCache::storeWrite(uint64_t index, float key, float result)
{
    if (index < count_)
        entries_[index].write.store(pack(key, result), std::memory_order_release);
}

void NormalValueCache::forgetWrites()
{
    for (uint64_t i = 0; i < count_; ++i)
        entries_[i].write.store(noWrite, std::memory_order_release);
}
