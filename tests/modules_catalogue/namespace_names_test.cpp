// Every enum, enumerator and constant declared at namespace scope anywhere in the sources has one meaning:
// all families link into one engine, and a name given two values breaks the one-definition rule, keeps a
// file from including both headers, or lets code that includes the wrong one read the wrong port. A name in
// an unnamed namespace counts as one of its enclosing namespace, where the next file may declare it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// One lexical unit of a source, with the line on which it starts. No token is empty, so a caller
// may look at the first character of a token that exists.
struct Token
{
    std::string text;
    int line;
};

// One name found at namespace scope. Values are compared as text, so two declarations agree when
// their normalised spellings agree; nothing is evaluated beyond lone numbers and the running count
// of enumerators.
struct Declaration
{
    std::string scope; // the named namespaces around it, "a::b"; "" for the global one
    std::string name;
    std::string value; // what it stands for: an enum's list, an enumerator's or a constant's value
    std::string place; // "file:line"
    bool shared;       // seen beyond its own file: an enum or an enumerator, or anything a header declares
};

bool identifier_start(char c)
{
    // The cast matters here and in the other character tests: the <cctype> functions are undefined
    // for a negative char, which a byte of UTF-8 text can be.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool is_identifier(const std::string& s)
{
    return !s.empty() && identifier_start(s[0]);
}

// The source as tokens, without comments and preprocessor lines; a string or character literal is one token.
std::vector<Token> tokens_of(const std::string& s)
{
    // The loop handles what yields no token first (newlines, blanks, directives, comments), each
    // ending in continue. What is left falls through to the branches that move i past one token,
    // which is then cut out as [start, i).
    std::vector<Token> out;
    int line = 1;
    bool line_start = true;
    size_t i = 0;
    const size_t n = s.size();
    auto skip_to_line_end = [&](bool continued)
    {
        // Stops on the newline without consuming it, so that the main loop counts the line and
        // sets line_start again. With `continued`, a backslash before the newline carries a
        // directive on to its next line, so the rest of a long macro is not read as declarations.
        while (i < n && s[i] != '\n')
        {
            if (continued && s[i] == '\\' && i + 1 < n && s[i + 1] == '\n')
                ++line, ++i;
            ++i;
        }
    };
    while (i < n)
    {
        const char c = s[i];
        if (c == '\n')
        {
            ++line, ++i, line_start = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)))
        {
            ++i;
            continue;
        }
        // A '#' opens a directive only as the first thing on its line other than blanks, which is
        // why blanks leave line_start alone.
        if (line_start && c == '#')
        {
            skip_to_line_end(true);
            continue;
        }
        line_start = false;
        if (s.compare(i, 2, "//") == 0)
        {
            skip_to_line_end(false);
            continue;
        }
        if (s.compare(i, 2, "/*") == 0)
        {
            const size_t end = s.find("*/", i + 2);
            // An unclosed comment runs to the end of the text. The newlines inside are counted
            // here because i jumps over them.
            const size_t stop = end == std::string::npos ? n : end + 2;
            line += static_cast<int>(std::count(s.begin() + i, s.begin() + stop, '\n'));
            i = stop;
            continue;
        }
        const size_t start = i;
        const int at = line;
        if (c == 'R' && i + 1 < n && s[i + 1] == '"')
        {
            // A raw string ends at its own delimiter, not at the next quote: for R"x(a"b)x" the
            // text searched for is )x", so the inner quote does not end the token. This must be
            // tested before identifiers, since R could start one.
            const size_t open = s.find('(', i);
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const size_t end = s.find(close, open);
            i = end == std::string::npos ? n : end + close.size();
        }
        else if (c == '"' || c == '\'')
        {
            ++i;
            // A backslash takes the next character with it, so an escaped quote does not close the
            // literal. The step of two can pass the end of the text, which the clamp after the
            // branches corrects.
            while (i < n && s[i] != c)
                i += s[i] == '\\' ? 2 : 1;
            ++i;
        }
        else if (identifier_start(c))
        {
            // Keywords come out of this branch too; the scanner tells them from names by their
            // text.
            while (i < n && identifier_char(s[i]))
                ++i;
        }
        else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1]))))
        {
            // Digits, separators, exponents with their signs, suffixes.
            while (i < n && (identifier_char(s[i]) || s[i] == '.' || s[i] == '\'' ||
                             ((s[i] == '+' || s[i] == '-') &&
                              (s[i - 1] == 'e' || s[i - 1] == 'E' || s[i - 1] == 'p' || s[i - 1] == 'P'))))
                ++i;
        }
        else if (s.compare(i, 2, "::") == 0)
            i += 2;
        else
            ++i;
        // Must come before the count and the substr below, which need i within the text.
        i = std::min(i, n);
        // A token may itself span lines, as a raw string can, so its newlines are added after `at`
        // has kept the line it began on.
        line += static_cast<int>(std::count(s.begin() + start, s.begin() + i, '\n'));
        out.push_back({s.substr(start, i - start), at});
    }
    return out;
}

// A lone number stands for its value whatever its spelling (0.1f and 0.1, 0x10 and 16, 1'000 and 1000).
std::string value_text(const std::vector<Token>& tokens, size_t begin, size_t end)
{
    // Returns the tokens joined by single blanks unless they form one number with an optional
    // minus. So `base_on+1` gives "base_on + 1", and 1'6L gives "16".
    std::string text;
    for (size_t i = begin; i < end; ++i)
        text += (text.empty() ? "" : " ") + tokens[i].text;
    std::string number = text;
    number.erase(std::remove(number.begin(), number.end(), '\''), number.end());
    // The minus is a token of its own, so -1 arrives here as "- 1". The sign is taken off before
    // parsing and put back, without the blank, at the end.
    const bool negative = number.rfind("- ", 0) == 0;
    number.erase(0, negative ? 2 : 0);
    // Strips the suffix letters, but in a hexadecimal number f and F are digits: 0x10u loses its u
    // while 0xFF stays whole.
    while (!number.empty() && std::string("uUlLfF").find(number.back()) != std::string::npos &&
           !(number.size() > 2 && (number[1] == 'x' || number[1] == 'X') && std::isxdigit(number.back())))
        number.pop_back();
    const bool hex = number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
    // from_chars takes no 0x prefix in either its integer or its floating form, so parsing starts
    // past it.
    const char* first = number.c_str() + (hex ? 2 : 0);
    const char* last = number.c_str() + number.size();
    char written[64];
    std::to_chars_result shown{};
    // Without a point or an exponent the number is read as an integer, which keeps large values
    // exact. An e is no exponent mark in hexadecimal, hence the two character sets.
    if (number.find_first_of(hex ? ".pP" : ".eE") == std::string::npos)
    {
        unsigned long long whole = 0;
        const std::from_chars_result read = std::from_chars(first, last, whole, hex ? 16 : 10);
        // Anything not consumed to its last character is an expression or a name, and keeps its
        // joined text: "1 + 2" stops after the 1 and comes back unchanged. A value too large for
        // the type does the same.
        if (read.ec != std::errc() || read.ptr != last || first == last)
            return text;
        shown = std::to_chars(written, written + sizeof written, whole);
    }
    else
    {
        double real = 0.0;
        const std::from_chars_result read =
            std::from_chars(first, last, real, hex ? std::chars_format::hex : std::chars_format::general);
        if (read.ec != std::errc() || read.ptr != last)
            return text;
        // to_chars writes the shortest text that reads back as the same double, so 0.1f and 0.1
        // both give "0.1", and 1.0 gives "1", the same text as the integer 1.
        shown = std::to_chars(written, written + sizeof written, real);
    }
    return (negative ? "-" : "") + std::string(written, shown.ptr);
}

// Walks the tokens of one source with a single cursor, at_, and gathers the declarations at
// namespace scope. scan_namespace_body splits the stream into statements and calls itself through
// enter for each nested namespace, while enumeration and constant read the statements that declare
// something. Bodies of classes and functions are jumped over whole.
class Scanner
{
public:
    // The initialisers run in the order the members are declared. header_ reads file_, because the
    // parameter has been moved from by then, so file_ must stay declared before header_.
    Scanner(const std::string& source, std::string file)
        : tokens_(tokens_of(source)), file_(std::move(file)),
          header_(std::filesystem::path(file_).extension() != ".cpp")
    {
    }

    std::vector<Declaration> declarations()
    {
        scan_namespace_body();
        return found_;
    }

private:
    const std::vector<Token> tokens_;
    const std::string file_;
    const bool header_;
    size_t at_ = 0;
    // One entry per open namespace or extern "C" block. An empty entry adds nothing to the scope's
    // name.
    std::vector<std::string> scopes_;
    std::vector<Declaration> found_;

    const std::string& text(size_t i) const
    {
        // Past the end this answers an empty string, so callers can look ahead without a bounds
        // check.
        static const std::string none;
        return i < tokens_.size() ? tokens_[i].text : none;
    }
    std::string scope() const
    {
        // Skipping empty entries is what makes an unnamed namespace count as its enclosing one. A
        // single entry "p::q" joins to the same text as the two entries "p" and "q", so both ways
        // of nesting give one scope.
        std::string joined;
        for (const std::string& s : scopes_)
            if (!s.empty())
                joined += (joined.empty() ? "" : "::") + s;
        return joined;
    }
    void add(const std::string& name, const std::string& value, size_t token, bool shared)
    {
        // In a header even a constant is shared, since each file that includes it sees the name;
        // in a .cpp the caller's `shared` decides.
        found_.push_back(
            {scope(), name, value, file_ + ":" + std::to_string(tokens_[token].line), shared || header_});
    }
    // The index just past the bracket that closes the one at `i`.
    size_t past_closing(size_t i) const
    {
        // The three kinds of bracket share one depth, so i must stand on an opening one and the
        // brackets must balance. Brackets inside literals do no harm, each literal being one
        // token. An unclosed bracket gives the end of the tokens.
        int depth = 0;
        for (; i < tokens_.size(); ++i)
        {
            const std::string& t = tokens_[i].text;
            depth += (t == "{" || t == "(" || t == "[") - (t == "}" || t == ")" || t == "]");
            if (depth == 0)
                return i + 1;
        }
        return i;
    }
    // The statement's tokens from `begin` outside brackets of any kind and template argument lists; an
    // opening bracket stands for what it holds.
    std::vector<size_t> top_level(size_t begin, size_t end) const
    {
        // Returns token indices, not texts, so that callers can get back to the line and to the
        // neighbouring tokens. For `const float level[] = {0.5f}` they stand for: const float
        // level [ = {
        std::vector<size_t> out;
        int angles = 0;
        for (size_t i = begin; i < end; ++i)
        {
            const std::string& t = text(i);
            if (t == "(" || t == "[" || t == "{")
            {
                out.push_back(i);
                i = past_closing(i) - 1;
                continue;
            }
            // A '<' after a name or after `template` is taken to open an argument list, and what
            // it holds is left out. Without this the `class` in `template <class T> void f() {}`
            // would make the function look like a class.
            if (t == "<" && i > begin && (text(i - 1) == "template" || is_identifier(text(i - 1))))
                ++angles;
            else if (t == ">" && angles > 0)
                --angles;
            else if (angles == 0)
                out.push_back(i);
        }
        return out;
    }
    bool holds(const std::vector<size_t>& at, const char* word) const
    {
        return std::any_of(at.begin(), at.end(), [&](size_t i) { return text(i) == word; });
    }

    void scan_namespace_body()
    {
        // `statement` is the index of the current statement's first token. It moves on only where
        // a statement truly ends, because the branches below judge a brace by what precedes it in
        // the same statement.
        size_t statement = at_;
        while (at_ < tokens_.size())
        {
            const std::string& t = text(at_);
            if (t == "}")
            {
                // Steps over the brace that closes this namespace, so the caller goes on just
                // behind it.
                ++at_;
                return;
            }
            if (t == ";")
            {
                constant(statement, at_);
                statement = ++at_;
                continue;
            }
            if (t == "(" || t == "[")
            {
                // Jumping over parentheses and square brackets keeps braces and semicolons inside
                // them from being taken for the statement's own.
                at_ = past_closing(at_);
                continue;
            }
            if (t != "{")
            {
                ++at_;
                continue;
            }
            // The order of the tests below matters. "=" comes before the type keywords, so a brace
            // after `struct s x =` is read as an initialiser, and enum comes before class and
            // struct, so `enum class` is read as an enum.
            const std::vector<size_t> head = top_level(statement, at_);
            if (holds(head, "namespace"))
            {
                // The remaining tokens are joined without blanks, so `namespace p::q` gives "p::q"
                // and an unnamed namespace gives "".
                std::string name;
                for (size_t i = statement; i < at_; ++i)
                    if (text(i) != "namespace" && text(i) != "inline")
                        name += text(i);
                enter(name);
                statement = at_;
            }
            else if (text(statement) == "extern" && text(statement + 1).front() == '"')
            {
                // Linkage blocks do not change the scope of a name, so this one is entered as an
                // unnamed level.
                enter("");
                statement = at_;
            }
            else if (holds(head, "="))
                at_ = past_closing(at_); // an initialiser: the statement goes on to its ';'
            else if (holds(head, "enum"))
                enumeration(statement, head);
            else if (holds(head, "class") || holds(head, "struct") || holds(head, "union"))
                at_ = past_closing(at_); // members are not at namespace scope; the statement goes on
            else
            {
                at_ = past_closing(at_); // a function's body ends its statement
                statement = at_;
            }
        }
    }
    void enter(const std::string& name)
    {
        // Steps over the opening brace; the nested scan steps over the closing one, so at_ ends up
        // behind the whole block when the scope is popped.
        ++at_;
        scopes_.push_back(name);
        scan_namespace_body();
        scopes_.pop_back();
    }

    // Records the enumerators of an unscoped enum one by one, and a named enum as a whole under
    // its own name, with its full list as the value. The list in `enum t_in { in_a = 1, in_b = 4
    // }` becomes "in_a=1,in_b=4,", so adding, renumbering or reordering an enumerator changes the
    // meaning of t_in too.
    void enumeration(size_t statement, const std::vector<size_t>& head)
    {
        const size_t open = at_;
        const size_t close = past_closing(open) - 1;
        bool scoped = false;
        std::string name;
        for (size_t k = 0; k < head.size(); ++k)
            if (text(head[k]) == "enum")
            {
                scoped =
                    k + 1 < head.size() && (text(head[k + 1]) == "class" || text(head[k + 1]) == "struct");
                // `scoped` adds one when a class or struct keyword stands between enum and the
                // name. An unnamed enum has a ':' or nothing at that place, and name stays empty.
                const size_t named = k + 1 + scoped;
                if (named < head.size() && is_identifier(text(head[named])))
                    name = text(head[named]);
            }
        std::string list;
        // While `counting`, `next` is the number the next implicit enumerator gets. Otherwise it
        // is the distance from `previous`, the last explicit value that was no plain number.
        long long next = 0;
        bool counting = true;
        std::string previous;
        for (size_t i = open + 1; i < close;)
        {
            size_t end = i;
            // Finds the comma that ends this enumerator; a comma inside brackets, as in a call's
            // arguments, is jumped over with them.
            while (end < close && text(end) != ",")
                end = text(end) == "(" || text(end) == "{" || text(end) == "[" ? past_closing(end) : end + 1;
            // Fails for the empty stretch a trailing comma leaves behind.
            if (end > i && is_identifier(text(i)))
            {
                std::string value;
                if (end > i + 2 && text(i + 1) == "=")
                {
                    // value_text has already made 0x10 into "16" and "- 1" into "-1", so a plain
                    // signed decimal parse is enough to count on from either.
                    value = value_text(tokens_, i + 2, end);
                    const std::from_chars_result read =
                        std::from_chars(value.data(), value.data() + value.size(), next);
                    counting =
                        !value.empty() && read.ec == std::errc() && read.ptr == value.data() + value.size();
                    previous = value;
                }
                else
                    value = counting ? std::to_string(next) : previous + " + " + std::to_string(next);
                // After an explicit value that is no number the distance starts again, since
                // from_chars may have left an old or partial number in `next`. For `a_on =
                // base_on, a_off` next becomes 0, then 1, and a_off gets "base_on + 1", the very
                // text an explicit `base_on + 1` gives.
                if (!counting && end > i + 2)
                    next = 0;
                ++next;
                // The enumerators of a scoped enum are reached only through its name, so they
                // cannot clash by themselves; they still count in the list.
                if (!scoped)
                    add(text(i), value, i, true);
                list += text(i) + "=" + value + ",";
            }
            i = end + 1;
        }
        if (!name.empty())
            add(name, "enum {" + list + "}", head.front() > statement ? head.front() : statement, true);
        // The statement is left open, as a variable may follow the brace. When its ';' comes,
        // constant sees `enum` and adds nothing.
        at_ = close + 1;
    }

    // A constant at namespace scope: `[static|inline] constexpr|const type name[...] = value;` (or
    // `{value}`).
    void constant(size_t statement, size_t end)
    {
        // Called at each ';' with whatever the statement was, so most of this function is turning
        // away what is not a constant with a value.
        const std::vector<size_t> top = top_level(statement, end);
        for (const char* word :
             {"using", "typedef", "template", "operator", "class", "struct", "union", "enum"})
            if (holds(top, word))
                return;
        if (!holds(top, "const") && !holds(top, "constexpr"))
            return;
        size_t k = 0;
        while (k < top.size() && text(top[k]) != "=" && text(top[k]) != "{")
        {
            if (text(top[k]) == "(")
                return; // a function, or a declaration too clever to be read here
            ++k;
        }
        // Walks back from the "=" over array brackets to the name. In `const float level[] =
        // {0.5f}` the "=" is entry 4, the bracket entry 3 and the name entry 2.
        size_t name = k;
        while (name > 0 && text(top[name - 1]) == "[")
            --name;
        // Reaching the end of `top` means there is no initialiser, as in `extern const int n;`,
        // and so no value to compare.
        if (k == top.size() || name == 0 || !is_identifier(text(top[name - 1])) ||
            text(top[name - 1]) == "const" || text(top[name - 1]) == "constexpr")
            return;
        const size_t value = text(top[k]) == "=" ? top[k] + 1 : top[k];
        // Passed as not shared because a namespace-scope constant normally has internal linkage;
        // add overrides this for headers.
        add(text(top[name - 1]), value_text(tokens_, value, end), top[name - 1], false);
    }
};

std::vector<Declaration> declarations_in(const std::string& source, const std::string& file)
{
    return Scanner(source, file).declarations();
}

// One name with conflicting values, ready to be reported.
struct Clash
{
    std::string name; // with its named namespaces, "a::b::name"
    std::string places;
};

// Each name declared in one scope with two values, one of them where other files see it, with every place it
// is declared. Constants of a source file's own are kept apart by their linkage.
std::vector<Clash> clashes(const std::vector<Declaration>& all)
{
    // Keyed by scope and name, which also fixes the order of the result. The pointers lead into
    // `all`, which must outlive the map.
    std::map<std::pair<std::string, std::string>, std::vector<const Declaration*>> by_name;
    for (const Declaration& d : all)
        by_name[{d.scope, d.name}].push_back(&d);
    std::vector<Clash> out;
    for (const auto& [key, found] : by_name)
    {
        const bool clashing = std::any_of(
            found.begin(), found.end(),
            [&](const Declaration* a)
            {
                // Equal values never clash, however often they are declared. Two .cpp files may
                // each have a constant k, 1 in one and 2 in the other, but if a header declares k
                // as well, the group is reported with all its places.
                return a->shared && std::any_of(found.begin(), found.end(),
                                                [&](const Declaration* b) { return a->value != b->value; });
            });
        if (!clashing)
            continue;
        Clash clash{(key.first.empty() ? "" : key.first + "::") + key.second, ""};
        for (const Declaration* d : found)
            clash.places += "\n    " + d->place + "  " + d->value;
        out.push_back(clash);
    }
    return out;
}

// Runs the whole chain over sources given as (file name, text) pairs and keeps just the names. The
// extension in the file name matters: it decides whether constants count as shared.
std::vector<std::string> clash_names(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<Declaration> all;
    for (const auto& [name, source] : files)
    {
        const std::vector<Declaration> found = declarations_in(source, name);
        all.insert(all.end(), found.begin(), found.end());
    }
    std::vector<std::string> names;
    for (const Clash& clash : clashes(all))
        names.push_back(clash.name);
    return names;
}

TEST(NamespaceNamesTest, ReadsWhatCountsAsAClash)
{
    struct Case
    {
        const char* what;
        const char* first;
        const char* second;
        // Must be listed in the order clashes gives, by scope and then by name, since the vectors
        // are compared element by element.
        std::vector<std::string> clashing;
    };
    const Case cases[] = {
        {"enumerators and enum numbered apart",
         "enum t_in : int { in_a = 1, in_b = 4 };",
         "enum t_in : int { in_b = 2, in_c };",
         {"in_b", "t_in"}},
        {"implicit numbers count on from the last",
         "enum t_x { x_a = 3, x_b };",
         "enum t_y { x_b = 4 };",
         {}},
        {"implicit numbers from zero", "enum t_x { x_a, x_b };", "enum t_y { x_b = 2 };", {"x_b"}},
        {"an unnamed namespace is its enclosing one",
         "namespace { enum t_stage { stage_a = 1 }; }",
         "enum t_stage { stage_a = 0 };",
         {"stage_a", "t_stage"}},
        {"named namespaces keep names apart",
         "namespace p { constexpr int n = 1; }",
         "namespace q { constexpr int n = 2; }",
         {}},
        {"nested named namespaces",
         "namespace p::q { constexpr int n = 1; }",
         "namespace p { namespace q { constexpr int n = 2; } }",
         {"p::q::n"}},
        {"a scoped enum keeps its enumerators",
         "enum class t_a { on = 1 };",
         "enum class t_b { on = 2 };",
         {}},
        {"members are not at namespace scope",
         "struct s { enum { a = 1 }; static constexpr int k = 1; };",
         "struct r { enum { a = 2 }; static constexpr int k = 2; };",
         {}},
        {"function bodies are not either",
         "int f() { constexpr int k = 1; return k; }",
         "constexpr int k = 2;",
         {}},
        {"one value however spelt",
         "constexpr float level = 0.1f;\nconstexpr int n = 0x10;",
         "static const double level = 0.1;\nconst long n = 1'6L;",
         {}},
        {"counting on from a named value",
         "enum t_a { a_on = base_on, a_off };",
         "enum t_b { a_off = base_on + 1 };",
         {}},
        {"constants of different values",
         "constexpr float level = 0.1f;\n// const int level = 0;",
         "extern \"C\" { const float level[] = {0.5f}; }",
         {"level"}},
        {"constants after a function and a struct",
         "constexpr int twice(int x) { return 2 * x; }\nstruct t_r { int a; } const r{};\nconstexpr int k = "
         "1;",
         "constexpr int k = twice(1);",
         {"k"}},
        {"strings and initialisers hold no declarations",
         "const char* const text = \"enum e { k = 1 };\";",
         "const int table[] = {1, 2};\nconstexpr int k = 2;",
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clash_names({{"first.h", c.first}, {"second.cpp", c.second}}), c.clashing) << c.what;
}

TEST(NamespaceNamesTest, NoNameHasTwoMeaningsInTheSources)
{
    namespace fs = std::filesystem;
    const fs::path root = TW3_SOURCE_DIR;
    const char* folders[] = {"modules", "modular", "scripting", "params",    "platform", "ui",
                             "shells",  "vst2",    "aax",       "aax_layer", "tools"};
    std::vector<Declaration> all;
    size_t files = 0;
    for (const char* folder : folders)
    {
        // The directory iterator throws on a path that is not there, so an absent folder is passed
        // over first.
        if (!fs::is_directory(root / folder))
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder))
        {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".hpp"))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            // The path is made relative to the root, with forward slashes, so that the report
            // reads the same on each platform.
            const std::vector<Declaration> found =
                declarations_in(text.str(), fs::relative(entry.path(), root).generic_string());
            all.insert(all.end(), found.begin(), found.end());
            ++files;
        }
    }
    // A wrong root would find no files, hence no clashes, and the test would pass without having
    // checked anything.
    ASSERT_GT(files, 100u) << "no sources under " << root;
    std::string report;
    for (const Clash& clash : clashes(all))
        report += clash.name + ":" + clash.places + "\n";
    // Comparing the whole report with an empty string shows all the clashes in one failure, each
    // with its places and values.
    EXPECT_EQ(report, "") << "names declared again with another value (give each a name of its own type):\n";
}
} // namespace
