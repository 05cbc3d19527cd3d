#include "shells/vst/normal_value_cache.h"

#include <cfloat>
#include <cstring>

namespace
{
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
} // namespace

void NormalValueCache::resize(uint64_t count)
{
    entries_.reset(new std::atomic<uint64_t>[count]);
    for (uint64_t i = 0; i < count; ++i)
        entries_[i].store(pack(FLT_MIN, 0.0f), std::memory_order_relaxed);
    count_ = count;
}

bool NormalValueCache::find(uint64_t index, float key, float& result) const
{
    if (index >= count_)
        return false;
    const uint64_t entry = entries_[index].load(std::memory_order_acquire);
    const float entryKey = unpack(entry, 32);
    if (!(entryKey == key) && entryKey == entryKey && key == key)
        return false;
    result = unpack(entry, 0);
    return true;
}

void NormalValueCache::store(uint64_t index, float key, float result)
{
    if (index < count_)
        entries_[index].store(pack(key, result), std::memory_order_release);
}
