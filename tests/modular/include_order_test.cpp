// The engine's folders stand in one order, lowest first. A file includes from its own folder and from the
// folders below it, never from one above, so no include can close a loop between folders; a loop among the
// files of one folder is found as well. The module families stand above the engine: a family's file includes
// from its own folder, the engine its library links and the families its family.cmake names, never from
// another family or from above. The check reads the source text, so it holds whatever the libraries and their
// include paths allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace include_order
{
namespace fs = std::filesystem;

// Lowest first.
const char* const layers[] = {
    "modular/text",         // creation lines and patch tokens: plain-text readers
    "modular/midi",         // MIDI events and the router's channel states
    "modular/dsp",          // DSP helpers and model builders the families share
    "modular/registry",     // the type registry and the families' registration records
    "modular/records",      // module records, their slots and saved text, the class-module bridge
    "modular/patch",        // bank state
    "modular/graph",        // the synth graph, its queue and time savers, wrapped synths, the DSP interface
    "scripting/lua_host",   // Lua states and their libraries
    "scripting/dsp",        // the DSP interface built from Lua, the graph library, script modules
    "scripting/controller", // the synth controller and the GUI's channel
};
// The libraries the engine stands on, below every layer.
const char* const beneath[] = {"params", "platform"};
// The folders whose files are read.
const char* const engine_roots[] = {"modular", "scripting"};

constexpr int beneath_layer = -1;
constexpr int no_layer = -2;

bool starts_with_folder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

int layer_of(const std::string& path)
{
    for (int index = 0; index < static_cast<int>(std::size(layers)); ++index)
        if (starts_with_folder(path, layers[index]))
            return index;
    for (const char* folder : beneath)
        if (starts_with_folder(path, folder))
            return beneath_layer;
    return no_layer;
}

struct Include
{
    int line;
    std::string target; // below the root
};

// A quoted name is found from the root, as every target's include path has it, else beside the file; a name
// in angle brackets only from the root. Names found in neither place are other projects' and not read.
bool resolve(const fs::path& root, const std::string& file, const std::string& name, bool quoted,
             std::string& target)
{
    std::vector<fs::path> candidates{fs::path(name)};
    if (quoted)
        candidates.push_back(fs::path(file).parent_path() / name);
    for (const fs::path& candidate : candidates)
    {
        const fs::path relative = candidate.lexically_normal();
        std::error_code error;
        if (!relative.empty() && *relative.begin() != ".." && fs::is_regular_file(root / relative, error))
        {
            target = relative.generic_string();
            return true;
        }
    }
    return false;
}

// The name of an include directive ("name" or <name>), and whether it was quoted; false for any other line.
bool include_name(const std::string& text, std::string& name, bool& quoted)
{
    // The first character at or after `at` that is no blank, or the end.
    const auto blank = [&text](size_t at)
    { return std::min(text.find_first_not_of(" \t", at), text.size()); };
    size_t at = blank(0);
    if (at == text.size() || text[at] != '#')
        return false;
    at = blank(at + 1);
    static const std::string word = "include";
    if (text.compare(at, word.size(), word) != 0)
        return false;
    at = blank(at + word.size());
    if (at == text.size() || (text[at] != '"' && text[at] != '<'))
        return false;
    quoted = text[at] == '"';
    const size_t close = text.find(quoted ? '"' : '>', at + 1);
    if (close == std::string::npos)
        return false;
    name = text.substr(at + 1, close - at - 1);
    return true;
}

std::vector<Include> read_includes(const fs::path& root, const std::string& file)
{
    std::vector<Include> includes;
    std::ifstream in(root / file);
    std::string text;
    std::string name;
    bool quoted = false;
    for (int line = 1; std::getline(in, text); ++line)
    {
        std::string target;
        if (include_name(text, name, quoted) && resolve(root, file, name, quoted, target))
            includes.push_back({line, target});
    }
    return includes;
}

bool is_source(const fs::path& path)
{
    static const std::set<std::string> extensions{".h", ".hpp", ".inc", ".ipp", ".c", ".cc", ".cpp"};
    return extensions.count(path.extension().string()) != 0;
}

using IncludeMap = std::map<std::string, std::vector<Include>>;

void read_folder(const fs::path& root, const char* folder, IncludeMap& files)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(root / folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && is_source(it->path()))
        {
            const std::string file = it->path().lexically_relative(root).generic_string();
            files[file] = read_includes(root, file);
        }
}

IncludeMap read_engine(const fs::path& root)
{
    IncludeMap files;
    for (const char* engine_root : engine_roots)
        read_folder(root, engine_root, files);
    return files;
}

// The start of a finding about an include: its file, its line and what it includes.
std::string at_line(const std::string& file, const Include& include)
{
    return file + ":" + std::to_string(include.line) + ": includes " + include.target;
}

// Each finding starts with the file and line it is about.
void check_order(const IncludeMap& files, std::vector<std::string>& findings)
{
    for (const auto& [file, includes] : files)
    {
        const int own = layer_of(file);
        if (own < 0)
        {
            findings.push_back(file + ":1: lies in no layer of the engine's order");
            continue;
        }
        for (const Include& include : includes)
        {
            const int target = layer_of(include.target);
            if (target == no_layer)
                findings.push_back(at_line(file, include) + ", which stands above the engine");
            else if (target > own)
                findings.push_back(at_line(file, include) + " of " + layers[target] +
                                   ", which stands above " + layers[own]);
        }
    }
}

// Depth first through the engine's files; an include of a file still on the path closes a loop.
class LoopFinder
{
public:
    LoopFinder(const IncludeMap& files, std::vector<std::string>& findings)
        : files_(files), findings_(findings)
    {
        for (const auto& entry : files_)
            visit(entry.first);
    }

private:
    enum class State
    {
        open,
        done,
    };

    void visit(const std::string& file)
    {
        if (state_.count(file) != 0)
            return;
        state_[file] = State::open;
        path_.push_back(file);
        for (const Include& include : files_.at(file))
        {
            if (files_.count(include.target) == 0)
                continue;
            const auto seen = state_.find(include.target);
            if (seen == state_.end())
                visit(include.target);
            else if (seen->second == State::open)
                report(file, include);
        }
        path_.pop_back();
        state_[file] = State::done;
    }

    void report(const std::string& file, const Include& include)
    {
        std::string loop;
        for (auto it = std::find(path_.begin(), path_.end(), include.target); it != path_.end(); ++it)
            loop += *it + " -> ";
        findings_.push_back(at_line(file, include) + ", closing the loop " + loop + include.target);
    }

    const IncludeMap& files_;
    std::vector<std::string>& findings_;
    std::map<std::string, State> state_;
    std::vector<std::string> path_;
};

std::vector<std::string> findings_in(const fs::path& root)
{
    const IncludeMap files = read_engine(root);
    std::vector<std::string> findings;
    check_order(files, findings);
    LoopFinder(files, findings);
    return findings;
}

// The module families: each folder of `modules` but the catalogue, whose library links the engine's
// libraries below and the families its family.cmake names in TW3_FAMILY_DEPS (as `tw3_modules_<family>`).
// The catalogue links every family.
const char families_root[] = "modules";
const char catalogue[] = "catalogue";
const char* const family_engine[] = {"modular", "params", "platform"};

// Whether a path lies under `modules`, and the folder there it lies in ("" for a file of `modules` itself).
bool family_of(const std::string& path, std::string& family)
{
    if (!starts_with_folder(path, families_root))
        return false;
    const std::string rest = path.substr(std::string(families_root).size() + 1);
    const size_t slash = rest.find('/');
    family = slash == std::string::npos ? "" : rest.substr(0, slash);
    return true;
}

// The families named in a family.cmake's `set(TW3_FAMILY_DEPS ...)`, comments left out.
std::set<std::string> named_families(const fs::path& cmake_file)
{
    std::ifstream in(cmake_file);
    std::string text;
    for (std::string line; std::getline(in, line);)
        text += line.substr(0, line.find('#')) + ' ';
    std::set<std::string> named;
    static const std::string library = "tw3_modules_";
    for (size_t at = text.find("set("); at != std::string::npos; at = text.find("set(", at + 1))
    {
        std::istringstream words(text.substr(at + 4, text.find(')', at) - at - 4));
        std::string word;
        if (!(words >> word) || word != "TW3_FAMILY_DEPS")
            continue;
        while (words >> word)
            if (word.compare(0, library.size(), library) == 0)
                named.insert(word.substr(library.size()));
    }
    return named;
}

// Each finding starts with the file and line it is about.
std::vector<std::string> family_findings_in(const fs::path& root)
{
    IncludeMap files;
    read_folder(root, families_root, files);
    std::map<std::string, std::set<std::string>> named;
    std::vector<std::string> findings;
    for (const auto& [file, includes] : files)
    {
        std::string family;
        family_of(file, family);
        if (family.empty())
        {
            findings.push_back(file + ":1: lies in no family's folder");
            continue;
        }
        const std::string own = std::string(families_root) + "/" + family;
        if (named.count(family) == 0)
            named[family] = named_families(root / own / "family.cmake");
        for (const Include& include : includes)
        {
            std::string target_family;
            const bool engine =
                std::any_of(std::begin(family_engine), std::end(family_engine),
                            [&](const char* folder) { return starts_with_folder(include.target, folder); });
            if (engine || starts_with_folder(include.target, own))
                continue;
            if (!family_of(include.target, target_family))
                findings.push_back(at_line(file, include) + ", which no module library links");
            else if (target_family == catalogue)
                findings.push_back(at_line(file, include) +
                                   " of the catalogue, which stands above every family");
            else if (family != catalogue && named[family].count(target_family) == 0)
                findings.push_back(at_line(file, include) + " of the family " + target_family + ", which " +
                                   own + "/family.cmake does not name");
        }
    }
    return findings;
}

// The file and line each finding is about, sorted.
std::vector<std::string> places_of(const std::vector<std::string>& findings)
{
    std::vector<std::string> places;
    for (const std::string& finding : findings)
        places.push_back(finding.substr(0, finding.find(": ")));
    std::sort(places.begin(), places.end());
    return places;
}

struct TreeFile
{
    const char* path;
    const char* text;
};

// Writes each file below `root`, with the folders it lies in.
template <size_t N> void write_tree(const fs::path& root, const TreeFile (&files)[N])
{
    for (const TreeFile& file : files)
    {
        fs::create_directories((root / file.path).parent_path());
        std::ofstream(root / file.path) << file.text;
    }
}
} // namespace include_order

TEST(IncludeOrder, EngineFilesIncludeOnlyTheirOwnLayerAndTheLayersBelow)
{
    const std::vector<std::string> findings = include_order::findings_in(TW3_SOURCE_DIR);
    for (const std::string& finding : findings)
        ADD_FAILURE() << finding;
}

TEST(IncludeOrder, EveryLayerIsAFolderOfTheTree)
{
    for (const char* layer : include_order::layers)
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(TW3_SOURCE_DIR) / layer)) << layer;
}

// A small tree with one of each fault beside includes that are allowed: each fault is found at its line,
// and nothing else is.
TEST(IncludeOrder, FindsEachFaultAtItsFileAndLine)
{
    TempFolder tree;
    ASSERT_FALSE(tree.path().empty());
    const std::filesystem::path root(tree.path());
    const include_order::TreeFile files[] = {
        {"params/parameter.h", "#pragma once\n"},
        {"modules/delays/delay.h", "#pragma once\n"},
        {"modular/graph/synth.h", "#pragma once\n"},
        {"modular/graph/synth.cpp", "#include \"modular/graph/synth.h\"\n"
                                    "#include \"modular/records/module.h\"\n"},
        {"modular/records/module.h", "#pragma once\n"
                                     "#include <vector>\n"
                                     "#include \"lua.h\"\n"
                                     "#include \"params/parameter.h\"\n"
                                     "#include \"slots.h\"\n"
                                     "#include \"modular/graph/synth.h\"\n"},
        {"modular/records/slots.h", "#pragma once\n"
                                    "  #  include \"../graph/synth.h\"\n"
                                    "#include <modular/graph/synth.h>\n"},
        {"modular/dsp/filter.h", "#pragma once\n#include \"modules/delays/delay.h\"\n"},
        {"modular/dsp/a.h", "#pragma once\n#include \"modular/dsp/b.h\"\n"},
        {"modular/dsp/b.h", "#pragma once\n\n#include \"a.h\"\n"},
        {"modular/extra/thing.cpp", "\n"},
        {"scripting/dsp/lua_synth.cpp", "#include \"modular/graph/synth.h\"\n"
                                        "#include \"scripting/controller/controller.h\"\n"},
        {"scripting/controller/controller.h", "#pragma once\n#include \"scripting/dsp/x.h\"\n"},
    };
    include_order::write_tree(root, files);

    const std::vector<std::string> where = include_order::places_of(include_order::findings_in(root));
    const std::vector<std::string> expected{
        "modular/dsp/b.h:3",          // closes the loop a.h -> b.h -> a.h
        "modular/dsp/filter.h:2",     // a family's header, above the engine
        "modular/extra/thing.cpp:1",  // a folder outside the order
        "modular/records/module.h:6", // graph stands above records
        "modular/records/slots.h:2",  // the same, named from beside the file
        "modular/records/slots.h:3",  // the same, in angle brackets
        "scripting/dsp/lua_synth.cpp:2",
    };
    EXPECT_EQ(where, expected);
}

TEST(IncludeOrder, FamilyFilesIncludeTheirOwnFolderTheEngineAndTheFamiliesTheirFamilyCmakeNames)
{
    const std::vector<std::string> findings = include_order::family_findings_in(TW3_SOURCE_DIR);
    for (const std::string& finding : findings)
        ADD_FAILURE() << finding;
}

// A small tree of three families and the catalogue: each fault is found at its line, and the allowed includes
// (the own folder by either name, the engine, a family the family.cmake names, any family from the catalogue)
// are not.
TEST(IncludeOrder, FindsEachFamilyFaultAtItsFileAndLine)
{
    TempFolder tree;
    ASSERT_FALSE(tree.path().empty());
    const std::filesystem::path root(tree.path());
    const include_order::TreeFile files[] = {
        {"modular/records/module.h", "#pragma once\n"},
        {"modular/graph/time_saver.h", "#pragma once\n"},
        {"params/parameter.h", "#pragma once\n"},
        {"platform/clocks.h", "#pragma once\n"},
        {"scripting/controller/synth_controller.h", "#pragma once\n"},
        {"tests/support/fixture.h", "#pragma once\n"},
        {"modules/delays/delay_records.h", "#pragma once\n"},
        {"modules/time_effects/registration.h", "#pragma once\n"},
        {"modules/catalogue/built_in_types.h", "#pragma once\n#include \"modules/delays/delay_records.h\"\n"},
        {"modules/effects/family.cmake",
         "# The time effects' texts.\nset(TW3_FAMILY_DEPS tw3_modules_time_effects)\n"
         "set(TW3_FAMILY_TEST_DEPS tw3_modules_delays) # tw3_modules_delays\n"},
        {"modules/effects/chorus.h", "#pragma once\n"},
        {"modules/effects/chorus.cpp", "#include \"chorus.h\"\n"
                                       "#include \"modules/effects/chorus.h\"\n"
                                       "#include \"modular/records/module.h\"\n"
                                       "#include \"modular/graph/time_saver.h\"\n"
                                       "#include \"params/parameter.h\"\n"
                                       "#include <platform/clocks.h>\n"
                                       "#include \"modules/time_effects/registration.h\"\n"
                                       "#include \"modules/delays/delay_records.h\"\n"
                                       "#include \"scripting/controller/synth_controller.h\"\n"
                                       "#include \"../delays/delay_records.h\"\n"
                                       "#include \"modules/catalogue/built_in_types.h\"\n"
                                       "#include \"tests/support/fixture.h\"\n"},
        {"modules/delays/delay.cpp", "#include \"modules/time_effects/registration.h\"\n"},
        {"modules/stray.cpp", "\n"},
    };
    include_order::write_tree(root, files);

    const std::vector<std::string> where = include_order::places_of(include_order::family_findings_in(root));
    const std::vector<std::string> expected{
        "modules/delays/delay.cpp:1",    // a family delays has no family.cmake to name
        "modules/effects/chorus.cpp:10", // delays again, named from beside the file
        "modules/effects/chorus.cpp:11", // the catalogue stands above the families
        "modules/effects/chorus.cpp:12", // tests are no part of a family
        "modules/effects/chorus.cpp:8",  // delays is named only for the tests
        "modules/effects/chorus.cpp:9",  // scripting stands above
        "modules/stray.cpp:1",           // in no family's folder
    };
    EXPECT_EQ(where, expected);
}
