#pragma once
// tabulon-cli sub-commands register themselves here; each area of the engine
// keeps its commands in its own cli/cmd_*.cpp.
#include <string>
#include <vector>

namespace tabulon::cli {

struct Command {
    const char* name;   // "info", "dump", "index", "fts", ...
    const char* usage;  // one or more lines for --help
    int (*run)(const std::vector<std::string>& args); // args after the command name
};

// Exit codes
constexpr int kExitOk = 0;
constexpr int kExitFault = 1;   // check found faults / expression false / not found
constexpr int kExitUsage = 2;   // bad arguments
constexpr int kExitError = 3;   // engine error (message on stderr)

bool registerCommand(const Command& command);
// A string for a JSON text: quotes, backslashes and control characters escaped.
std::string jsonEscape(const std::string& s);
const std::vector<Command>& commands();

} // namespace tabulon::cli

#define TABULON_CLI_CONCAT2(a, b) a##b
#define TABULON_CLI_CONCAT(a, b) TABULON_CLI_CONCAT2(a, b)
#define TABULON_CLI_COMMAND(...) \
    static const bool TABULON_CLI_CONCAT(cliRegistered_, __LINE__) = \
        ::tabulon::cli::registerCommand(::tabulon::cli::Command{__VA_ARGS__})
