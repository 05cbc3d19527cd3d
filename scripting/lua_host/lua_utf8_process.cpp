#include "scripting/lua_host/lua_utf8_functions.h"

#include <lua.hpp>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// The runtime library's pipe opening knows only "r" and "w"; the binary and text letters of the Windows
// forms mean nothing here.
static void pipe_mode(const char* given, char (&mode)[8])
{
    size_t length = 0;
    for (; *given != '\0' && length + 1 < sizeof mode; ++given)
    {
        if (*given != 'b' && *given != 't')
            mode[length++] = *given;
    }
    mode[length] = '\0';
}

int utf8_popen(lua_State* L)
{
    const char* command = luaL_checkstring(L, 1);
    char mode[8];
    pipe_mode(luaL_optstring(L, 2, "r"), mode);
    FILE** handle = push_file_handle(L);
    *handle = popen(command, mode);
    return *handle != nullptr ? 1 : push_file_error(L, command, errno);
}

// The command's exit status is not reported: closing a pipe succeeds whenever the close itself does.
int utf8_close_pipe(lua_State* L)
{
    FILE** handle = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    const int status = pclose(*handle);
    const int error = errno;
    *handle = nullptr;
    if (status == -1)
        return push_file_error(L, nullptr, error);
    lua_pushboolean(L, 1);
    return 1;
}

// Starts /bin/sh with the given argument list, a clean signal mask and default SIGPIPE, and without the
// caller's descriptors beyond the standard three. Answers 0 or the error number.
static int spawn_shell(pid_t* child, const char* const arguments[])
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error =
        posix_spawn(child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(arguments), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// False when the child was killed by a signal or was reaped elsewhere (SIGCHLD ignored).
static bool wait_exit_code(pid_t child, int* code)
{
    int status = 0;
    while (waitpid(child, &status, 0) == -1)
    {
        if (errno != EINTR)
            return false;
    }
    if (!WIFEXITED(status))
        return false;
    *code = WEXITSTATUS(status);
    return true;
}

// Standard error is this system's debugger output.
static void report_start_failure(const char* command)
{
    std::fprintf(stderr, "CreateProcessW failed.\n%s\n", command);
}

int utf8_execute(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
        return 0;
    const char* command = luaL_checkstring(L, 1);
    const char* const arguments[] = {"sh", "-c", command, nullptr};
    pid_t child = 0;
    const int error = spawn_shell(&child, arguments);
    if (error != 0)
    {
        report_start_failure(command);
        lua_pushnil(L);
        lua_pushinteger(L, error);
        return 2;
    }
    int code = 0;
    if (wait_exit_code(child, &code))
        lua_pushinteger(L, code);
    else
        lua_pushnil(L);
    return 1;
}

// Runs a short shell script that starts the real work in the background and answers at once; the
// request counts as accepted when the script exits with 0. The script reads its arguments only as quoted
// "$1" or "$@", so nothing a caller passes is ever expanded or run as a command.
static bool run_detached(const char* script, const std::vector<const char*>& operands)
{
    std::vector<const char*> arguments = {"sh", "-c", script, "sh"};
    arguments.insert(arguments.end(), operands.begin(), operands.end());
    arguments.push_back(nullptr);
    pid_t child = 0;
    int code = 0;
    return spawn_shell(&child, arguments.data()) == 0 && wait_exit_code(child, &code) && code == 0;
}

// What does not exist must at least look like an address: a scheme, a colon, the rest.
static const char* const openScript = "if [ ! -e \"$1\" ]; then\n"
                                      "  case $1 in *:*) ;; *) exit 1 ;; esac\n"
                                      "  case ${1%%:*} in ''|[!A-Za-z]*|*[!A-Za-z0-9+.-]*) exit 1 ;; esac\n"
                                      "fi\n"
                                      "command -v xdg-open >/dev/null 2>&1 || exit 1\n"
                                      "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &\n";

// The program and its arguments arrive as the script's own argument list and are started as they are.
static const char* const runScript = "\"$@\" </dev/null >/dev/null 2>&1 &\n";

static const char* const revealScript = "[ -e \"$1\" ] || exit 1\n"
                                        "folder=$1\n"
                                        "[ -d \"$folder\" ] || folder=$(dirname -- \"$folder\")\n"
                                        "command -v xdg-open >/dev/null 2>&1 || exit 1\n"
                                        "xdg-open \"$folder\" </dev/null >/dev/null 2>&1 &\n";

static bool is_program_file(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// More arguments than any program launched from a script needs.
static constexpr size_t max_launch_arguments = 4096;

// Splits a command-line text into words by the shell's quoting rules, with no expansion of any kind:
// blanks separate words, '...' is literal, "..." is literal except for \ before $ ` " \ and a line end,
// and a \ outside quotes takes the next character as it is. False for an unclosed quote or too many words.
static bool split_command_line(const char* text, std::vector<std::string>& words)
{
    words.clear();
    std::string word;
    bool inWord = false;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c == ' ' || *c == '\t' || *c == '\n')
        {
            if (inWord)
            {
                if (words.size() == max_launch_arguments)
                    return false;
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        if (*c == '\\')
        {
            if (c[1] == '\0')
                return false;
            ++c;
            if (*c != '\n')
            {
                word += *c;
                inWord = true;
            }
            continue;
        }
        inWord = true;
        if (*c == '\'')
        {
            const char* end = std::strchr(c + 1, '\'');
            if (end == nullptr)
                return false;
            word.append(c + 1, end);
            c = end;
            continue;
        }
        if (*c == '"')
        {
            for (++c; *c != '"'; ++c)
            {
                if (*c == '\0')
                    return false;
                if (*c == '\\' && c[1] != '\0' && std::strchr("$`\"\\\n", c[1]) != nullptr)
                {
                    ++c;
                    if (*c == '\n')
                        continue;
                }
                word += *c;
            }
            continue;
        }
        word += *c;
    }
    if (inWord)
    {
        if (words.size() == max_launch_arguments)
            return false;
        words.push_back(std::move(word));
    }
    return true;
}

// A program is run with its parameters as its own argument list; a document, folder or address goes to the
// desktop's opener.
int utf8_launch(lua_State* L)
{
    const char* target = luaL_checkstring(L, 1);
    const char* parameters = luaL_optstring(L, 2, "");
    if (!is_program_file(target))
    {
        lua_pushboolean(L, run_detached(openScript, {target}));
        return 1;
    }
    std::vector<std::string> words;
    if (!split_command_line(parameters, words))
    {
        lua_pushboolean(L, false);
        return 1;
    }
    // A bare name would be looked up on the search path; the file found here is the one meant.
    const std::string program = std::strchr(target, '/') != nullptr ? target : std::string("./") + target;
    std::vector<const char*> operands = {program.c_str()};
    for (const std::string& word : words)
        operands.push_back(word.c_str());
    lua_pushboolean(L, run_detached(runScript, operands));
    return 1;
}

// A file is shown through the folder that holds it.
int utf8_reveal(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    lua_pushboolean(L, run_detached(revealScript, {path}));
    return 1;
}
