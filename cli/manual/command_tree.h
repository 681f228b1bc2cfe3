// A walk over the tool's visible commands, depth first, for the generators of
// the manual page and the completion script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// A command and the words that lead to it from the top ("seem read"; empty
// for the tool itself).
struct CommandNode {
    const CLI::App* app;
    std::string path;
};

// The tool and each visible command below it, parents before children.
std::vector<CommandNode> CommandTree_Walk(const CLI::App& app);

// The visible commands directly below a command.
std::vector<const CLI::App*> CommandTree_Children(const CLI::App& app);

// The visible named options of a command (--help and the like included).
std::vector<const CLI::Option*> CommandTree_Options(const CLI::App& app);
