// tabulon-cli: inspect, check and change xBase tables from the shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/Error.h"
#include "engine/Settings.h"

namespace tabulon::cli {

namespace {
// The list is a function-local static built on first use, so registerCommand works even when it is
// called before main starts.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
} // namespace

// Always returns true; duplicate names are kept, and main runs the first entry whose name matches.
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
    // A usage string may span several lines; each is printed on its own line, indented by two
    // spaces.
    for (const auto& c : tabulon::cli::commands()) {
        std::string usage = c.usage;
        size_t pos = 0;
        while (pos < usage.size()) {
            size_t nl = usage.find('\n', pos);
            if (nl == std::string::npos) nl = usage.size();
            std::fprintf(out, "  %s\n", usage.substr(pos, nl - pos).c_str());
            // Stepping past the newline means a trailing newline ends the loop without an empty
            // line; "a\nb" prints "a" and then "b".
            pos = nl + 1;
        }
    }
    std::fprintf(out,
                 "Options for every command: --wait SECONDS  wait that long for locks of others\n"
                 "                                            (default 5)\n"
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
    // Help is recognised only as the first argument; later on, "-h" is passed to the command.
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(stdout);
        return kExitOk;
    }
    std::vector<std::string> all(argv + 1, argv + argc), args;
    // --wait SECONDS, anywhere: how long a lock held by another program is waited for.
    for (size_t i = 0; i < all.size(); ++i) {
        // A --wait pair is removed wherever it stands, even after the command name, so commands
        // never see it; if it is given twice, the last value wins.
        if (all[i] != "--wait") {
            args.push_back(all[i]);
            continue;
        }
        char* end = nullptr;
        // A missing value gives -1 and leaves end null, and both are rejected below.
        double seconds = i + 1 < all.size() ? std::strtod(all[i + 1].c_str(), &end) : -1;
        // !(seconds >= 0) also rejects NaN; the one-day cap keeps the product, at most 86,400,000
        // ms, within int.
        if (!end || *end != '\0' || !(seconds >= 0) || seconds > 86400) {
            std::fprintf(stderr, "--wait needs a number of seconds\n");
            return kExitUsage;
        }
        // Fractions below a millisecond are truncated; 2.5 becomes 2500 ms.
        tabulon::engine::settings().lockWaitMs = static_cast<int>(seconds * 1000);
        ++i;
    }
    if (args.empty()) {
        printHelp(stderr);
        return kExitUsage;
    }
    // The command name is the first argument left, so --wait may come before it.
    name = args.front();
    args.erase(args.begin());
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
