/*
 * Records what a graph was sent so that it can be repeated in order. Values and texts sit in
 * separate vectors but take their order numbers from one shared counter, and replay merges them by
 * those numbers. Repeating a parameter or a text gives it a new number, so it is replayed at its
 * latest place.
 */
#include "scripting/dsp/graph_sends.h"

#include <algorithm>
#include <cstring>

static constexpr uint32_t module_id_bits = 0x7fffffffu;

GraphSends::GraphSends()
{
    values_.reserve(value_room);
}

void GraphSends::clear()
{
    // Clearing keeps the capacity reserved by the constructor, so later values still need no
    // allocation.
    values_.clear();
    texts_.clear();
    next_ = 0;
    unkept_ = 0;
}

void GraphSends::keepValue(const t_message& message)
{
    t_message kept = message;
    kept.module_id = static_cast<int32_t>(static_cast<uint32_t>(message.module_id) & module_id_bits);
    for (KeptValue& value : values_)
        if (value.message.module_id == kept.module_id && value.message.parameter_id == kept.parameter_id)
        {
            value = KeptValue{next_++, kept};
            return;
        }
    // Reached only for a parameter not kept yet; a full record still updates the ones it has.
    if (values_.size() == value_room)
    {
        ++unkept_;
        return;
    }
    values_.push_back(KeptValue{next_++, kept});
}

void GraphSends::keepText(const char* text)
{
    const size_t length = std::strlen(text);
    // Removing the equal text first keeps a reload from pushing out the oldest one when the record
    // is full.
    texts_.erase(std::remove_if(texts_.begin(), texts_.end(),
                                [text, length](const KeptText& kept)
                                { return kept.text.size() == length && kept.text.compare(text) == 0; }),
                 texts_.end());
    if (texts_.size() == text_room)
        texts_.erase(texts_.begin());
    texts_.push_back(KeptText{next_++, std::string(text, length)});
}

void GraphSends::replay(const std::function<void(const t_message&)>& value,
                        const std::function<void(const char*)>& text) const
{
    // Texts are kept in their order; values where their parameter first came, so they are put in order here.
    std::vector<const KeptValue*> ordered;
    // The callbacks must not change this record, since pointers and iterators into both vectors
    // are in use until the end.
    ordered.reserve(values_.size());
    for (const KeptValue& kept : values_)
        ordered.push_back(&kept);
    std::sort(ordered.begin(), ordered.end(),
              [](const KeptValue* a, const KeptValue* b) { return a->order < b->order; });
    auto nextText = texts_.begin();
    for (const KeptValue* kept : ordered)
    {
        // Texts numbered below the next value go first: value 0, text 1 and value 2 are replayed
        // in just that order.
        for (; nextText != texts_.end() && nextText->order < kept->order; ++nextText)
            text(nextText->text.c_str());
        value(kept->message);
    }
    for (; nextText != texts_.end(); ++nextText)
        text(nextText->text.c_str());
}
