// The host-form values the plug-in answers for each parameter, so that a host polling every parameter every
// block costs a comparison instead of a script call, and a host writing back the value it read leaves the
// stored value as it was. Each parameter has two entries: the converter's answer for the stored value it was
// last asked about, which depends on that value alone and so holds across any change of state, and the
// host's own last write with the stored value it made, which a state change (a restored chunk) forgets. What
// the host reads is its write while the stored value is the one that write made, else the converter's
// answer: never a host value of an earlier state, whatever the host read in between. Key and result of an
// entry travel together in one 64-bit atomic: a reader never pairs one answer's key with another answer's
// result, whichever threads convert at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class NormalValueCache
{
public:
    // Every entry empty: an answer's key no stored value starts with (the smallest normal float), result 0,
    // and no write.
    void resize(uint64_t count);

    // True with the host's write for `key` when there is one, else with the converter's answer for `key`.
    // An entry matches a NaN key, and a NaN key matches any entry.
    bool find(uint64_t index, float key, float& result) const;
    // The converter's answer `result` for the stored value `key`.
    void storeAnswer(uint64_t index, float key, float result);
    // The host wrote `result` (0..1), which left the stored value `key`: the value that write stored (or,
    // storing none, found), never one read after it, which another thread may have stored meanwhile.
    void storeWrite(uint64_t index, float key, float result);
    // Forgets every host write: the stored values were replaced as a whole. Lock-free, allocates nothing.
    void forgetWrites();

private:
    struct Entry
    {
        std::atomic<uint64_t> answer;
        std::atomic<uint64_t> write;
    };

    uint64_t count_ = 0;
    std::unique_ptr<Entry[]> entries_;
};
