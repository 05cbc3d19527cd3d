// The engine's folders stand in one order, lowest first. A file includes from its own folder and from the
// folders below it, never from one above, so no include can close a loop between folders; a loop among the
// files of one folder is found as well. The check reads the source text, so it holds whatever the libraries
// and their include paths allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

IncludeMap read_engine(const fs::path& root)
{
    IncludeMap files;
    for (const char* engine_root : engine_roots)
    {
        std::error_code error;
        for (fs::recursive_directory_iterator it(root / engine_root, error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file() && is_source(it->path()))
            {
                const std::string file = it->path().lexically_relative(root).generic_string();
                files[file] = read_includes(root, file);
            }
    }
    return files;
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
                findings.push_back(file + ":" + std::to_string(include.line) + ": includes " +
                                   include.target + ", which stands above the engine");
            else if (target > own)
                findings.push_back(file + ":" + std::to_string(include.line) + ": includes " +
                                   include.target + " of " + layers[target] + ", which stands above " +
                                   layers[own]);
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
        findings_.push_back(file + ":" + std::to_string(include.line) + ": includes " + include.target +
                            ", closing the loop " + loop + include.target);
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

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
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
    using include_order::write_file;
    write_file(root / "params/parameter.h", "#pragma once\n");
    write_file(root / "modules/delays/delay.h", "#pragma once\n");
    write_file(root / "modular/graph/synth.h", "#pragma once\n");
    write_file(root / "modular/graph/synth.cpp", "#include \"modular/graph/synth.h\"\n"
                                                 "#include \"modular/records/module.h\"\n");
    write_file(root / "modular/records/module.h", "#pragma once\n"
                                                  "#include <vector>\n"
                                                  "#include \"lua.h\"\n"
                                                  "#include \"params/parameter.h\"\n"
                                                  "#include \"slots.h\"\n"
                                                  "#include \"modular/graph/synth.h\"\n");
    write_file(root / "modular/records/slots.h", "#pragma once\n"
                                                 "  #  include \"../graph/synth.h\"\n"
                                                 "#include <modular/graph/synth.h>\n");
    write_file(root / "modular/dsp/filter.h", "#pragma once\n#include \"modules/delays/delay.h\"\n");
    write_file(root / "modular/dsp/a.h", "#pragma once\n#include \"modular/dsp/b.h\"\n");
    write_file(root / "modular/dsp/b.h", "#pragma once\n\n#include \"a.h\"\n");
    write_file(root / "modular/extra/thing.cpp", "\n");
    write_file(root / "scripting/dsp/lua_synth.cpp", "#include \"modular/graph/synth.h\"\n"
                                                     "#include \"scripting/controller/controller.h\"\n");
    write_file(root / "scripting/controller/controller.h", "#pragma once\n#include \"scripting/dsp/x.h\"\n");

    std::vector<std::string> where;
    for (const std::string& finding : include_order::findings_in(root))
        where.push_back(finding.substr(0, finding.find(": ")));
    std::sort(where.begin(), where.end());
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
