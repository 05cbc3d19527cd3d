/*
 * Builds and answers queries on a tree of categories that own module types, together with a
 * registry that indexes those types by name and by order of registration. Types enter through a
 * category, which owns the object, while the registry's map and list hold plain pointers to it.
 * Adding, reordering, removing and destroying therefore pass from the category to the registry to
 * keep both views in step. A removed type is handed to the registry, so those pointers stay good.
 * Lookups answer null when nothing matches, and the dump functions write the same data as text.
 */
#include "modular/registry/type_registry.h"

#include "modular/registry/type_registration.h"
#include "params/number_text.h"

#include <cstdlib>
#include <cstring>

// Erasing a port name shifts the later names down through this operator. The self check matters
// because otherwise the text would be freed and then lost.
RegistryText& RegistryText::operator=(RegistryText&& other) noexcept
{
    if (this != &other)
    {
        free(text_);
        text_ = other.text_;
        other.text_ = nullptr;
    }
    return *this;
}

RegistryText::~RegistryText()
{
    free(text_);
}

void RegistryText::assign(const char* text)
{
    // Assigning the held pointer back changes nothing, so pointers already obtained from get()
    // stay valid.
    if (text == text_)
        return;
    // The copy is made before the old text is freed, so `text` may point into the middle of the
    // text held now. Null leaves no text at all, which get() reports as null rather than as an
    // empty string.
    char* copy = text != nullptr ? strdup(text) : nullptr;
    free(text_);
    text_ = copy;
}

// Answers the element at `index` read as unsigned, or none past the end.
template <typename Element>
static Element* element_at(const std::vector<std::unique_ptr<Element>>& elements, int index)
{
    // A negative index turns into a huge position, -1 into 4294967295 with 32-bit integers, so one
    // comparison rejects both ends.
    const auto position = static_cast<unsigned>(index);
    return position < elements.size() ? elements[position].get() : nullptr;
}

// Takes the entry out and lets go of the array with the last one.
template <typename Element> static void remove_at(std::vector<Element>& elements, int index)
{
    const auto position = static_cast<unsigned>(index);
    if (position >= elements.size())
        return;
    // Later elements move down by one, so a caller removing several by index should go from the
    // highest to the lowest.
    elements.erase(elements.begin() + position);
    // Erasing alone keeps the capacity; swapping with an empty temporary releases the storage.
    if (elements.empty())
        std::vector<Element>().swap(elements);
}

// Stands in wherever a null would be undefined behaviour: the %s of fprintf, strcmp and the
// std::string keys of the map.
static const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

// The type of the numbers picks the constructor and with it the kind; the integer fields stay
// zero. The arguments run default, minimum, maximum, while the fields are declared default,
// maximum, minimum.
CParameter::CParameter(const char* name, float defaultValue, float minimum, float maximum, uint8_t flag)
    : name_(name), kind_(creation_argument_float), float_default_(defaultValue), float_maximum_(maximum),
      float_minimum_(minimum), flag_(flag)
{
}

CParameter::CParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum, uint8_t flag)
    : name_(name), kind_(creation_argument_int), int_default_(defaultValue), int_maximum_(maximum),
      int_minimum_(minimum), flag_(flag)
{
}

// The category is a plain back pointer and is not owned.
CModuleType::CModuleType(const char* name, CCategory* category) : name_(name), category_(category) {}

// Replaces all three texts together; a null argument clears its text instead of leaving the
// earlier one.
void CModuleType::setTexts(const char* displayName, const char* littleHelp, const char* help)
{
    display_name_.assign(displayName);
    little_help_.assign(littleHelp);
    help_.assign(help);
}

QELParameter* CModuleType::addIntParameter(const char* name, int32_t defaultValue, int32_t minimum,
                                           int32_t maximum, uint8_t flag)
{
    parameters_.push_back(std::make_unique<CParameter>(name, defaultValue, minimum, maximum, flag));
    // The parameter lives in its own heap block, so this pointer survives further additions and
    // ends with removeParameter or with the type.
    return parameters_.back().get();
}

QELParameter* CModuleType::addFloatParameter(const char* name, float defaultValue, float minimum,
                                             float maximum, uint8_t flag)
{
    parameters_.push_back(std::make_unique<CParameter>(name, defaultValue, minimum, maximum, flag));
    return parameters_.back().get();
}

void CModuleType::addMessage(int32_t id, const char* name, const char* help)
{
    messages_.push_back(std::make_unique<CMessage>(id, name, help));
}

// Null can mean an index past the end or a port added with a null name; the count tells the two
// apart.
static const char* name_at(const std::vector<RegistryText>& names, int index)
{
    const auto position = static_cast<unsigned>(index);
    return position < names.size() ? names[position].get() : nullptr;
}

const char* CModuleType::getInletName(int index) const
{
    return name_at(inlets_, index);
}

const char* CModuleType::getOutletName(int index) const
{
    return name_at(outlets_, index);
}

const QELParameter* CModuleType::getParameter(int index) const
{
    return element_at(parameters_, index);
}

QELParameter* CModuleType::getParameter(int index)
{
    return element_at(parameters_, index);
}

// Ids are not checked for duplicates when messages are added, so the earliest one with the id
// wins.
const QELMessage* CModuleType::findMessage(int32_t id) const
{
    for (const auto& message : messages_)
        if (message->getId() == id)
            return message.get();
    return nullptr;
}

const QELMessage* CModuleType::getMessage(int index) const
{
    return element_at(messages_, index);
}

QELMessage* CModuleType::getMessage(int index)
{
    return element_at(messages_, index);
}

// Gives the same answer as findMessage, but walks through getMessage and stops at the null that
// follows the last message.
const QELMessage* CModuleType::lookupMessage(int32_t id) const
{
    for (int index = 0; const QELMessage* message = getMessage(index); ++index)
        if (message->getId() == id)
            return message;
    return nullptr;
}

QELCategoryUse* CModuleType::getCategory() const
{
    // The conversion to the base class needs the full definition of CCategory, which the header
    // has only declared at the point where CModuleType is defined.
    return category_;
}

t_module* CModuleType::create(const char* line) const
{
    return creator_ != nullptr ? creator_(line) : nullptr;
}

void CModuleType::removeInlet(int index)
{
    remove_at(inlets_, index);
}

void CModuleType::removeOutlet(int index)
{
    remove_at(outlets_, index);
}

void CModuleType::removeParameter(int index)
{
    remove_at(parameters_, index);
}

void CModuleType::removeMessage(int index)
{
    remove_at(messages_, index);
}

static void dump_ports(FILE* file, const char* heading, const std::vector<RegistryText>& names)
{
    fprintf(file, "%s = %d \n", heading, static_cast<int>(names.size()));
    for (size_t index = 0; index < names.size(); ++index)
        fprintf(file, "\t %d : %s\n", static_cast<int>(index), text_or_empty(names[index].get()));
}

static void dump_parameter(FILE* file, const CParameter& parameter)
{
    const char* name = text_or_empty(parameter.getName());
    // setKind accepts any number, and a kind other than these two prints no line, so the count
    // printed by dump can exceed the lines below it.
    if (parameter.getKind() == creation_argument_int)
        fprintf(file, "\t %s (int): %d in [%d, %d]\n", name, parameter.getIntDefault(),
                parameter.getIntMinimum(), parameter.getIntMaximum());
    else if (parameter.getKind() == creation_argument_float)
        fprintf(file, "\t %s (float): %s in [%s, %s]\n", name,
                NumberText::fixed(parameter.getFloatDefault(), 6).c_str(),
                NumberText::fixed(parameter.getFloatMinimum(), 6).c_str(),
                NumberText::fixed(parameter.getFloatMaximum(), 6).c_str());
}

void CModuleType::dump(FILE* file) const
{
    if (file == nullptr)
        return;
    fprintf(file, "name = %s\n", text_or_empty(name_.get()));
    fprintf(file, "num_msg = %d\n", getMessageCount());
    for (const auto& message : messages_)
        fprintf(file, "\t %d, %s, %s\n", message->getId(), text_or_empty(message->getName()),
                text_or_empty(message->getHelp()));
    fprintf(file, "help : \n %s\n", text_or_empty(help_.get()));
    fprintf(file, "little help : \n %s\n", text_or_empty(little_help_.get()));
    dump_ports(file, "#inlets", inlets_);
    dump_ports(file, "#outlets", outlets_);
    fprintf(file, "#param = %d\n", getParameterCount());
    for (const auto& parameter : parameters_)
        dump_parameter(file, *parameter);
    fprintf(file, "\n-------------------------------------\n");
}

// Names compare by length and bytes; a missing name stands for the empty one.
static bool same_name(const char* stored, const char* wanted)
{
    return strcmp(text_or_empty(stored), text_or_empty(wanted)) == 0;
}

template <typename Entry>
static Entry* find_by_name(const std::vector<std::unique_ptr<Entry>>& entries, const char* name)
{
    // A linear search in which the first match wins. A null name matches an entry whose name is
    // empty.
    for (const auto& entry : entries)
        if (same_name(entry->getName(), name))
            return entry.get();
    return nullptr;
}

// The registry is not owned and must outlive the category, since the destructor calls it. The
// parent is null for a top-level category.
CCategory::CCategory(const char* name, CTypeRepository* registry, CCategory* parent)
    : name_(name), registry_(registry), parent_(parent)
{
}

CCategory::~CCategory()
{
    for (auto& type : types_)
    {
        // Must come before the reset, because unregistering reads the type's name and compares its
        // address.
        registry_->unregisterModuleType(type.get());
        type.reset();
    }
    types_.clear();
    subcategories_.clear();
}

QELModuleTypeFill* CCategory::addModuleType(const char* name)
{
    // Names are unique across the whole registry, not just here. A type removed from its category
    // still holds its name, so adding that name again answers null.
    if (name == nullptr || registry_->findModuleType(name) != nullptr)
        return nullptr;
    types_.push_back(std::make_unique<CModuleType>(name, this));
    CModuleType* type = types_.back().get();
    registry_->registerModuleType(type);
    return type;
}

QELCategoryFill* CCategory::addSubcategory(const char* name)
{
    // Only direct subcategories are searched, so the same name may occur again elsewhere in the
    // tree. A repeated call returns the existing one, and null counts as the empty name.
    if (CCategory* existing = find_by_name(subcategories_, name))
        return existing;
    subcategories_.push_back(std::make_unique<CCategory>(text_or_empty(name), registry_, this));
    return subcategories_.back().get();
}

void CCategory::orderModuleTypes(const char* const* names, int count)
{
    if (names == nullptr || count <= 0 || types_.size() < 2)
        return;
    // With types A, B, C, D and names D, X, B, the first loop takes D and B, X matches nothing,
    // and the second loop appends A and C, giving D, B, A, C.
    std::vector<std::unique_ptr<CModuleType>> ordered;
    ordered.reserve(types_.size());
    for (int index = 0; index < count; ++index)
    {
        if (names[index] == nullptr)
            continue;
        // Types already taken leave a null slot behind, hence the null test; a name listed twice
        // finds nothing the second time.
        for (auto& type : types_)
            if (type != nullptr && same_name(type->getName(), names[index]))
            {
                ordered.push_back(std::move(type));
                break;
            }
    }
    for (auto& type : types_)
        if (type != nullptr)
            ordered.push_back(std::move(type));
    types_ = std::move(ordered);

    // Only the owning pointers moved, not the types, so the registry's addresses are still right
    // and it just needs the new order.
    std::vector<CModuleType*> registered;
    registered.reserve(types_.size());
    for (const auto& type : types_)
        registered.push_back(type.get());
    registry_->reorderRegisteredTypes(registered);
}

const QELModuleTypeUse* CCategory::getModuleType(int index) const
{
    return element_at(types_, index);
}

QELModuleTypeUse* CCategory::getModuleType(int index)
{
    return element_at(types_, index);
}

void CCategory::removeModuleType(const char* name)
{
    for (auto type = types_.begin(); type != types_.end(); ++type)
        if (same_name((*type)->getName(), name))
        {
            // Ownership is taken out of the slot first, otherwise the erase would destroy a type
            // the registry still points at. The erase invalidates the iterator, so the function
            // returns without continuing the loop.
            std::unique_ptr<CModuleType> removed = std::move(*type);
            types_.erase(type);
            registry_->adoptRemovedType(std::move(removed));
            return;
        }
}

const QELCategoryUse* CCategory::getSubcategory(int index) const
{
    return element_at(subcategories_, index);
}

QELCategoryUse* CCategory::getSubcategory(int index)
{
    return element_at(subcategories_, index);
}

// Categories go first, while the map and the list they unregister from still stand.
CTypeRepository::~CTypeRepository()
{
    for (auto& category : categories_)
        category.reset();
    categories_.clear();
    removed_types_.clear();
}

QELCategoryFill* CTypeRepository::addCategory(const char* name)
{
    if (CCategory* existing = find_by_name(categories_, name))
        return existing;
    // The null parent marks a top-level category.
    categories_.push_back(std::make_unique<CCategory>(text_or_empty(name), this, nullptr));
    return categories_.back().get();
}

const QELModuleTypeUse* CTypeRepository::findModuleType(const char* name) const
{
    // A std::string cannot be built from null. Null therefore finds nothing here, although a type
    // may be registered under the empty name.
    if (name == nullptr)
        return nullptr;
    const auto entry = types_by_name_.find(name);
    return entry != types_by_name_.end() ? entry->second : nullptr;
}

QELModuleTypeUse* CTypeRepository::findModuleType(const char* name)
{
    // Casting const away is sound because this overload runs on a non-const registry and the map
    // stores non-const pointers.
    return const_cast<QELModuleTypeUse*>(static_cast<const CTypeRepository*>(this)->findModuleType(name));
}

const QELModuleTypeUse* CTypeRepository::getModuleType(int index) const
{
    const auto position = static_cast<unsigned>(index);
    return position < types_.size() ? types_[position] : nullptr;
}

QELModuleTypeUse* CTypeRepository::getModuleType(int index)
{
    return const_cast<QELModuleTypeUse*>(static_cast<const CTypeRepository*>(this)->getModuleType(index));
}

const QELCategoryUse* CTypeRepository::findCategory(const char* name) const
{
    // Null finds nothing here, whereas addCategory treats it as the empty name.
    return name != nullptr ? find_by_name(categories_, name) : nullptr;
}

QELCategoryUse* CTypeRepository::findCategory(const char* name)
{
    return name != nullptr ? find_by_name(categories_, name) : nullptr;
}

const QELCategoryUse* CTypeRepository::getCategory(int index) const
{
    return element_at(categories_, index);
}

QELCategoryUse* CTypeRepository::getCategory(int index)
{
    return element_at(categories_, index);
}

void CTypeRepository::registerModuleType(CModuleType* type)
{
    if (type == nullptr)
        return;
    // The count comes from the map but indexed access from the list. They agree because
    // addModuleType refuses a known name; registering a duplicate would lengthen only the list.
    types_by_name_[text_or_empty(type->getName())] = type;
    types_.push_back(type);
}

// The map entry goes only when it names this very type, so that the map never points at a destroyed one.
void CTypeRepository::unregisterModuleType(CModuleType* type)
{
    if (type == nullptr)
        return;
    const auto entry = types_by_name_.find(text_or_empty(type->getName()));
    if (entry != types_by_name_.end() && entry->second == type)
        types_by_name_.erase(entry);
    // The remaining types close the gap, so the indices of those registered later drop by one.
    for (auto listed = types_.begin(); listed != types_.end(); ++listed)
        if (*listed == type)
        {
            types_.erase(listed);
            return;
        }
}

// First collects the places held by the given types, in ascending order, then refills just those.
// With A, E, B, C registered and C, A, B given, the places are 0, 2 and 3 and the result is C, E,
// A, B; E stays put.
void CTypeRepository::reorderRegisteredTypes(const std::vector<CModuleType*>& ordered)
{
    std::vector<size_t> places;
    for (size_t place = 0; place < types_.size(); ++place)
        for (const CModuleType* type : ordered)
            if (types_[place] == type)
            {
                places.push_back(place);
                break;
            }
    // A mismatch means some given type is not registered, or one is repeated; the order is then
    // left untouched rather than half rewritten.
    if (places.size() != ordered.size())
        return;
    for (size_t index = 0; index < places.size(); ++index)
        types_[places[index]] = ordered[index];
}

void CTypeRepository::adoptRemovedType(std::unique_ptr<CModuleType> type)
{
    // The map and list entries are left alone, so the type keeps its name and its place until the
    // registry is destroyed.
    if (type != nullptr)
        removed_types_.push_back(std::move(type));
}

void CTypeRepository::fillAll()
{
    fill_built_in_types(this);
}

// The caller owns the result and ends it with delete.
CTypeRepository* CreateTypeRepository()
{
    return new CTypeRepository();
}

void FillTypeRepository(CTypeRepository* registry)
{
    if (registry != nullptr)
        registry->fillAll();
}

void DumpTypeRepository(const CTypeRepository& registry, FILE* file)
{
    // Types removed from their category are still in the list and appear here. The downcast holds
    // because only CModuleType objects are ever registered.
    for (int index = 0; const QELModuleTypeUse* type = registry.getModuleType(index); ++index)
        static_cast<const CModuleType*>(type)->dump(file);
}

static void dump_flags(FILE* file, const QELModuleTypeUse& type)
{
    // The order follows the flag positions 0 to 9, so a type marked as inlet and audio output
    // prints 0100010000.
    const bool flags[] = {
        type.isOutlet(),     type.isInlet(),       type.getFlag2(),     type.isPolyphonicKeyboard(),
        type.isVoiceMixer(), type.isAudioOutput(), type.isAudioInput(), type.getFlag7(),
        type.getFlag8(),     type.getFlag9()};
    fputs("flags = ", file);
    for (bool flag : flags)
        fputc(flag ? '1' : '0', file);
    fputc('\n', file);
}

static void dump_category(FILE* file, const QELCategoryUse& category, const char* heading)
{
    fprintf(file, "%s = %s\n", heading, text_or_empty(category.getName()));
    // Subcategories are written in full, types included, before this category's own types. There
    // is no indentation or closing mark, so a type's category cannot always be told from the
    // heading just above it.
    for (int index = 0; const QELCategoryUse* subcategory = category.getSubcategory(index); ++index)
        dump_category(file, *subcategory, "subcategory");
    for (int index = 0; const QELModuleTypeUse* type = category.getModuleType(index); ++index)
    {
        dump_flags(file, *type);
        static_cast<const CModuleType*>(type)->dump(file);
    }
}

void DumpTypeCategories(const CTypeRepository& registry, FILE* file)
{
    // The headings and flags are written without a check of their own, so the null test has to
    // happen here.
    if (file == nullptr)
        return;
    // Walks the category tree, so types removed from their category are left out, unlike in
    // DumpTypeRepository.
    for (int index = 0; const QELCategoryUse* category = registry.getCategory(index); ++index)
        dump_category(file, *category, "category");
}
