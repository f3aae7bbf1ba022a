// tabulon-cli: inspect, check and change xBase tables from the shell.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/Error.h"

namespace tabulon::cli {

namespace {
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
} // namespace

bool registerCommand(const Command& command) {
    registry().push_back(command);
    return true;
}

const std::vector<Command>& commands() { return registry(); }

} // namespace tabulon::cli

namespace {

void printHelp(FILE* out) {
    std::fprintf(out,
                 "Usage: tabulon-cli COMMAND [ARGUMENTS]\n"
                 "Commands:\n");
    for (const auto& c : tabulon::cli::commands()) {
        std::string usage = c.usage;
        size_t pos = 0;
        while (pos < usage.size()) {
            size_t nl = usage.find('\n', pos);
            if (nl == std::string::npos) nl = usage.size();
            std::fprintf(out, "  %s\n", usage.substr(pos, nl - pos).c_str());
            pos = nl + 1;
        }
    }
    std::fprintf(out,
                 "Exit codes: 0 done, 1 faults found / false / not found, 2 bad arguments,\n"
                 "            3 the table could not be read or written (message on stderr).\n");
}

} // namespace

int main(int argc, char** argv) {
    using namespace tabulon::cli;
    if (argc < 2) {
        printHelp(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(stdout);
        return kExitOk;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : commands()) {
        if (name != c.name) continue;
        try {
            return c.run(args);
        } catch (const tabulon::engine::EngineError& e) {
            std::string msg = e.what();
            for (auto& ch : msg)
                if (ch == '\r') ch = '\n';
            std::fprintf(stderr, "%s\n", msg.c_str());
            return kExitError;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return kExitError;
        }
    }
    std::fprintf(stderr, "Unknown command: %s\n", name.c_str());
    printHelp(stderr);
    return kExitUsage;
}
