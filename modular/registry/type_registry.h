// The type registry: the catalogue of every module type the engine can create. A type name maps to a
// description (display name, help texts, port names, creation-argument and parameter descriptions, ten
// marker flags, its category) and to the creator that turns a creation line into a module record. Every
// interface comes as a fill half, which registration code sees while the catalogue is built, and a use
// half, through which scripts and synths read it. The registry copies every text it is given; categories
// own their types and subcategories, the registry owns its top-level categories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct t_module;

// Takes a creation line and answers a new module record, or none.
using ModuleCreator = t_module* (*)(const char* line);

enum t_creation_argument_kind : int32_t
{
    creation_argument_int = 0,
    creation_argument_float = 1,
};

// Describes one argument of a type's creation line.
class QELParameter
{
public:
    virtual ~QELParameter() = default;
    virtual const char* getName() const = 0;
    virtual int32_t getKind() const = 0;
    virtual float getFloatDefault() const = 0;
    virtual float getFloatMaximum() const = 0;
    virtual float getFloatMinimum() const = 0;
    virtual int32_t getIntDefault() const = 0;
    virtual int32_t getIntMaximum() const = 0;
    virtual int32_t getIntMinimum() const = 0;
    virtual uint8_t getFlag() const = 0;
    virtual void setName(const char* name) = 0;
    virtual void setKind(int32_t kind) = 0;
    virtual void setFloatDefault(float value) = 0;
    virtual void setFloatMaximum(float value) = 0;
    virtual void setFloatMinimum(float value) = 0;
    virtual void setIntDefault(int32_t value) = 0;
    virtual void setIntMaximum(int32_t value) = 0;
    virtual void setIntMinimum(int32_t value) = 0;
    virtual void setFlag(uint8_t flag) = 0;
};

// Describes one parameter that modules of a type accept by id through parameter messages.
class QELMessage
{
public:
    virtual ~QELMessage() = default;
    virtual int32_t getId() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getHelp() const = 0;
    virtual void setId(int32_t id) = 0;
    virtual void setName(const char* name) = 0;
    virtual void setHelp(const char* help) = 0;
};

class QELModuleTypeFill
{
public:
    virtual ~QELModuleTypeFill() = default;
    virtual void setCreator(ModuleCreator creator) = 0;
    virtual void setTexts(const char* displayName, const char* littleHelp, const char* help) = 0;
    // Panel layouts are accepted and not kept.
    virtual void setPanelLayout(const char* layout) = 0;
    virtual void addInlet(const char* name) = 0;
    virtual void addOutlet(const char* name) = 0;
    virtual QELParameter* addIntParameter(const char* name, int32_t defaultValue, int32_t minimum,
                                          int32_t maximum, uint8_t flag) = 0;
    virtual QELParameter* addFloatParameter(const char* name, float defaultValue, float minimum,
                                            float maximum, uint8_t flag) = 0;
    virtual void addMessage(int32_t id, const char* name, const char* help) = 0;
    virtual void markOutlet() = 0;
    virtual void markInlet() = 0;
    virtual void setFlag2() = 0;
    virtual void markPolyphonicKeyboard() = 0;
    virtual void markVoiceMixer() = 0;
    virtual void markAudioOutput() = 0;
    virtual void markAudioInput() = 0;
    virtual void setFlag7() = 0;
    virtual void setFlag8() = 0;
    virtual void setFlag9() = 0;
};

class QELCategoryUse;

// Indices are read as unsigned: a negative index is past the end.
class QELModuleTypeUse : public QELModuleTypeFill
{
public:
    virtual int getInletCount() const = 0;
    virtual int getOutletCount() const = 0;
    virtual int getParameterCount() const = 0;
    virtual int getMessageCount() const = 0;
    virtual bool isOutlet() const = 0;
    virtual bool isInlet() const = 0;
    virtual bool getFlag2() const = 0;
    virtual bool isPolyphonicKeyboard() const = 0;
    virtual bool isVoiceMixer() const = 0;
    virtual bool isAudioOutput() const = 0;
    virtual bool isAudioInput() const = 0;
    virtual bool getFlag7() const = 0;
    virtual bool getFlag8() const = 0;
    virtual bool getFlag9() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDisplayName() const = 0;
    virtual const char* getLittleHelp() const = 0;
    virtual const char* getHelp() const = 0;
    virtual const char* getPanelLayout() const = 0;
    virtual const char* getInletName(int index) const = 0;
    virtual const char* getOutletName(int index) const = 0;
    virtual const QELParameter* getParameter(int index) const = 0;
    virtual QELParameter* getParameter(int index) = 0;
    virtual const QELMessage* findMessage(int32_t id) const = 0;
    virtual const QELMessage* getMessage(int index) const = 0;
    virtual QELMessage* getMessage(int index) = 0;
    virtual const QELMessage* lookupMessage(int32_t id) const = 0;
    virtual QELCategoryUse* getCategory() const = 0;
    // None when the type has no creator.
    virtual t_module* create(const char* line) const = 0;
    virtual ModuleCreator getCreator() const = 0;
    virtual void removeInlet(int index) = 0;
    virtual void removeOutlet(int index) = 0;
    virtual void removeParameter(int index) = 0;
    virtual void removeMessage(int index) = 0;
};

class QELCategoryFill
{
public:
    virtual ~QELCategoryFill() = default;
    // None when the registry already knows the name, in any category.
    virtual QELModuleTypeFill* addModuleType(const char* name) = 0;
    virtual QELCategoryFill* addSubcategory(const char* name) = 0;
    // Puts the category's types named in `names` first, in that order; the others follow in the order they
    // had. Names the category does not hold are passed over. The registry's order of registration follows:
    // the category's types take the same places there in their new order.
    virtual void orderModuleTypes(const char* const* names, int count) = 0;
};

class QELCategoryUse : public QELCategoryFill
{
public:
    virtual const char* getName() const = 0;
    virtual int getModuleTypeCount() const = 0;
    virtual const QELModuleTypeUse* getModuleType(int index) const = 0;
    virtual QELModuleTypeUse* getModuleType(int index) = 0;
    // The type stays registered and findable by name.
    virtual void removeModuleType(const char* name) = 0;
    virtual int getSubcategoryCount() const = 0;
    virtual const QELCategoryUse* getSubcategory(int index) const = 0;
    virtual QELCategoryUse* getSubcategory(int index) = 0;
};

class QELTypeRepositoryFill
{
public:
    virtual ~QELTypeRepositoryFill() = default;
    virtual int getVersion() const = 0;
    // The top-level category of that name, made when there is none.
    virtual QELCategoryFill* addCategory(const char* name) = 0;
};

class QELTypeRepositoryUse : public QELTypeRepositoryFill
{
public:
    virtual int getModuleTypeCount() const = 0;
    virtual const QELModuleTypeUse* findModuleType(const char* name) const = 0;
    virtual QELModuleTypeUse* findModuleType(const char* name) = 0;
    // In order of registration.
    virtual const QELModuleTypeUse* getModuleType(int index) const = 0;
    virtual QELModuleTypeUse* getModuleType(int index) = 0;
    virtual int getCategoryCount() const = 0;
    // Top-level categories only.
    virtual const QELCategoryUse* findCategory(const char* name) const = 0;
    virtual QELCategoryUse* findCategory(const char* name) = 0;
    virtual const QELCategoryUse* getCategory(int index) const = 0;
    virtual QELCategoryUse* getCategory(int index) = 0;
};

// A private heap copy of a text, or none. Assigning the very pointer it holds keeps the copy.
class RegistryText
{
public:
    RegistryText() = default;
    explicit RegistryText(const char* text) { assign(text); }
    RegistryText(RegistryText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    RegistryText& operator=(RegistryText&& other) noexcept;
    RegistryText(const RegistryText&) = delete;
    RegistryText& operator=(const RegistryText&) = delete;
    ~RegistryText();

    void assign(const char* text);
    const char* get() const { return text_; }

private:
    char* text_ = nullptr;
};

class CParameter : public QELParameter
{
public:
    CParameter(const char* name, float defaultValue, float minimum, float maximum, uint8_t flag);
    CParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum, uint8_t flag);

    const char* getName() const override { return name_.get(); }
    int32_t getKind() const override { return kind_; }
    float getFloatDefault() const override { return float_default_; }
    float getFloatMaximum() const override { return float_maximum_; }
    float getFloatMinimum() const override { return float_minimum_; }
    int32_t getIntDefault() const override { return int_default_; }
    int32_t getIntMaximum() const override { return int_maximum_; }
    int32_t getIntMinimum() const override { return int_minimum_; }
    uint8_t getFlag() const override { return flag_; }
    void setName(const char* name) override { name_.assign(name); }
    void setKind(int32_t kind) override { kind_ = kind; }
    void setFloatDefault(float value) override { float_default_ = value; }
    void setFloatMaximum(float value) override { float_maximum_ = value; }
    void setFloatMinimum(float value) override { float_minimum_ = value; }
    void setIntDefault(int32_t value) override { int_default_ = value; }
    void setIntMaximum(int32_t value) override { int_maximum_ = value; }
    void setIntMinimum(int32_t value) override { int_minimum_ = value; }
    void setFlag(uint8_t flag) override { flag_ = flag; }

private:
    RegistryText name_;
    int32_t kind_;
    float float_default_ = 0.0f;
    float float_maximum_ = 0.0f;
    float float_minimum_ = 0.0f;
    int32_t int_default_ = 0;
    int32_t int_maximum_ = 0;
    int32_t int_minimum_ = 0;
    uint8_t flag_;
};

class CMessage : public QELMessage
{
public:
    CMessage(int32_t id, const char* name, const char* help) : id_(id), name_(name), help_(help) {}

    int32_t getId() const override { return id_; }
    const char* getName() const override { return name_.get(); }
    const char* getHelp() const override { return help_.get(); }
    void setId(int32_t id) override { id_ = id; }
    void setName(const char* name) override { name_.assign(name); }
    void setHelp(const char* help) override { help_.assign(help); }

private:
    int32_t id_;
    RegistryText name_;
    RegistryText help_;
};

class CCategory;

class CModuleType : public QELModuleTypeUse
{
public:
    CModuleType(const char* name, CCategory* category);

    void setCreator(ModuleCreator creator) override { creator_ = creator; }
    void setTexts(const char* displayName, const char* littleHelp, const char* help) override;
    void setPanelLayout(const char*) override {}
    void addInlet(const char* name) override { inlets_.emplace_back(name); }
    void addOutlet(const char* name) override { outlets_.emplace_back(name); }
    QELParameter* addIntParameter(const char* name, int32_t defaultValue, int32_t minimum, int32_t maximum,
                                  uint8_t flag) override;
    QELParameter* addFloatParameter(const char* name, float defaultValue, float minimum, float maximum,
                                    uint8_t flag) override;
    void addMessage(int32_t id, const char* name, const char* help) override;
    void markOutlet() override { flags_[0] = 1; }
    void markInlet() override { flags_[1] = 1; }
    void setFlag2() override { flags_[2] = 1; }
    void markPolyphonicKeyboard() override { flags_[3] = 1; }
    void markVoiceMixer() override { flags_[4] = 1; }
    void markAudioOutput() override { flags_[5] = 1; }
    void markAudioInput() override { flags_[6] = 1; }
    void setFlag7() override { flags_[7] = 1; }
    void setFlag8() override { flags_[8] = 1; }
    void setFlag9() override { flags_[9] = 1; }

    int getInletCount() const override { return static_cast<int>(inlets_.size()); }
    int getOutletCount() const override { return static_cast<int>(outlets_.size()); }
    int getParameterCount() const override { return static_cast<int>(parameters_.size()); }
    int getMessageCount() const override { return static_cast<int>(messages_.size()); }
    bool isOutlet() const override { return flags_[0] != 0; }
    bool isInlet() const override { return flags_[1] != 0; }
    bool getFlag2() const override { return flags_[2] != 0; }
    bool isPolyphonicKeyboard() const override { return flags_[3] != 0; }
    bool isVoiceMixer() const override { return flags_[4] != 0; }
    bool isAudioOutput() const override { return flags_[5] != 0; }
    bool isAudioInput() const override { return flags_[6] != 0; }
    bool getFlag7() const override { return flags_[7] != 0; }
    bool getFlag8() const override { return flags_[8] != 0; }
    bool getFlag9() const override { return flags_[9] != 0; }
    const char* getName() const override { return name_.get(); }
    const char* getDisplayName() const override { return display_name_.get(); }
    const char* getLittleHelp() const override { return little_help_.get(); }
    const char* getHelp() const override { return help_.get(); }
    const char* getPanelLayout() const override { return nullptr; }
    const char* getInletName(int index) const override;
    const char* getOutletName(int index) const override;
    const QELParameter* getParameter(int index) const override;
    QELParameter* getParameter(int index) override;
    const QELMessage* findMessage(int32_t id) const override;
    const QELMessage* getMessage(int index) const override;
    QELMessage* getMessage(int index) override;
    const QELMessage* lookupMessage(int32_t id) const override;
    QELCategoryUse* getCategory() const override;
    t_module* create(const char* line) const override;
    ModuleCreator getCreator() const override { return creator_; }
    void removeInlet(int index) override;
    void removeOutlet(int index) override;
    void removeParameter(int index) override;
    void removeMessage(int index) override;

    // Writes the description as text: name, messages, help texts, ports, creation arguments.
    void dump(FILE* file) const;

private:
    RegistryText name_;
    RegistryText display_name_;
    RegistryText little_help_;
    RegistryText help_;
    std::vector<RegistryText> inlets_;
    std::vector<RegistryText> outlets_;
    std::vector<std::unique_ptr<CParameter>> parameters_;
    std::vector<std::unique_ptr<CMessage>> messages_;
    CCategory* category_;
    ModuleCreator creator_ = nullptr;
    uint8_t flags_[10] = {};
};

class CTypeRepository;

class CCategory : public QELCategoryUse
{
public:
    CCategory(const char* name, CTypeRepository* registry, CCategory* parent);
    // Unregisters and destroys its types, then destroys its subcategories.
    ~CCategory() override;
    CCategory(const CCategory&) = delete;
    CCategory& operator=(const CCategory&) = delete;

    QELModuleTypeFill* addModuleType(const char* name) override;
    QELCategoryFill* addSubcategory(const char* name) override;
    void orderModuleTypes(const char* const* names, int count) override;

    const char* getName() const override { return name_.get(); }
    int getModuleTypeCount() const override { return static_cast<int>(types_.size()); }
    const QELModuleTypeUse* getModuleType(int index) const override;
    QELModuleTypeUse* getModuleType(int index) override;
    void removeModuleType(const char* name) override;
    int getSubcategoryCount() const override { return static_cast<int>(subcategories_.size()); }
    const QELCategoryUse* getSubcategory(int index) const override;
    QELCategoryUse* getSubcategory(int index) override;

    CCategory* getParent() const { return parent_; }

private:
    RegistryText name_;
    CTypeRepository* registry_;
    CCategory* parent_;
    std::vector<std::unique_ptr<CModuleType>> types_;
    std::vector<std::unique_ptr<CCategory>> subcategories_;
};

class CTypeRepository : public QELTypeRepositoryUse
{
public:
    CTypeRepository() = default;
    ~CTypeRepository() override;
    CTypeRepository(const CTypeRepository&) = delete;
    CTypeRepository& operator=(const CTypeRepository&) = delete;

    int getVersion() const override { return 1; }
    QELCategoryFill* addCategory(const char* name) override;

    int getModuleTypeCount() const override { return static_cast<int>(types_by_name_.size()); }
    const QELModuleTypeUse* findModuleType(const char* name) const override;
    QELModuleTypeUse* findModuleType(const char* name) override;
    const QELModuleTypeUse* getModuleType(int index) const override;
    QELModuleTypeUse* getModuleType(int index) override;
    int getCategoryCount() const override { return static_cast<int>(categories_.size()); }
    const QELCategoryUse* findCategory(const char* name) const override;
    QELCategoryUse* findCategory(const char* name) override;
    const QELCategoryUse* getCategory(int index) const override;
    QELCategoryUse* getCategory(int index) override;

    // Only CCategory::addModuleType calls it; a name already present is pointed at the new type.
    void registerModuleType(CModuleType* type);
    void unregisterModuleType(CModuleType* type);
    // Puts these types, in this order, into the places of the registration order that they hold now.
    void reorderRegisteredTypes(const std::vector<CModuleType*>& ordered);
    // Keeps a type that its category gave up, so that it lives as long as its registration.
    void adoptRemovedType(std::unique_ptr<CModuleType> type);
    // Adds every built-in category and the types their families register (see type_registration.h).
    void fillAll();

private:
    std::vector<std::unique_ptr<CCategory>> categories_;
    std::vector<CModuleType*> types_;
    std::map<std::string, CModuleType*> types_by_name_;
    std::vector<std::unique_ptr<CModuleType>> removed_types_;
};

// For callers that keep the registry behind a pointer: a new, empty registry, and its filling.
CTypeRepository* CreateTypeRepository();
void FillTypeRepository(CTypeRepository* registry);

// Dumps every type of the registry in order of registration.
void DumpTypeRepository(const CTypeRepository& registry, FILE* file);

// Dumps the registry category by category, in category order: each category's name and subcategories, then
// each of its types with its ten flags and its description as DumpTypeRepository writes it.
void DumpTypeCategories(const CTypeRepository& registry, FILE* file);
