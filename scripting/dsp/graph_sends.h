// What a Lua-built graph was sent since it was built: the parameter values of its messages (the last one of
// each parameter) and the patch texts loaded into it, each with its place in the order they came. A graph
// built again at another rate is sent them again in that order, so that it holds every value as sent, to the
// bit, as a graph built at that rate and sent the same does: no value passes through patch text on the way,
// and no module hears a value it was not sent. What the graph's own playing moved (a module writing its own
// parameters) is not among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modular/records/message.h"

class GraphSends
{
public:
    // Values are kept for this many parameters at most: room made once, so that keeping one allocates
    // nothing on the audio thread. A value for a further parameter is delivered but not kept.
    static constexpr size_t value_room = 1024;

    GraphSends();

    void clear();
    // A message of kind 1, 2 or 7; it takes the place of the one kept for its parameter (its module id
    // without the top bit, as delivered). Allocates nothing.
    void keepValue(const t_message& message);
    // Texts are kept for this many loads of different texts at most: a host that loads preset after preset
    // would otherwise grow the record without end. Past it the oldest goes, whose values the later loads
    // mostly wrote again.
    static constexpr size_t text_room = 64;

    // A text identical to one kept takes that one's place: loading it again gives the same values.
    void keepText(const char* text);
    // Each kept send in the order it came: values to `value`, texts to `text`.
    void replay(const std::function<void(const t_message&)>& value,
                const std::function<void(const char*)>& text) const;
    // Values not kept for want of room since the last clear.
    size_t unkeptValues() const { return unkept_; }

private:
    struct KeptValue
    {
        uint64_t order;
        t_message message;
    };
    struct KeptText
    {
        uint64_t order;
        std::string text;
    };

    std::vector<KeptValue> values_;
    std::vector<KeptText> texts_;
    uint64_t next_ = 0;
    size_t unkept_ = 0;
};
