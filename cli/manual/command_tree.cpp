#include "manual/command_tree.h"

namespace {

// A command or option in the group "" is hidden from the help, and so from
// the manual and the completion.
bool Visible(const CLI::App* command) { return !command->get_group().empty(); }

void Walk(const CLI::App& app, const std::string& path, std::vector<CommandNode>& nodes) {
    nodes.push_back({&app, path});
    for (const CLI::App* child : CommandTree_Children(app))
        Walk(*child, path.empty() ? child->get_name() : path + " " + child->get_name(), nodes);
}

}  // namespace

std::vector<const CLI::App*> CommandTree_Children(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* command) { return Visible(command); });
}

std::vector<const CLI::Option*> CommandTree_Options(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) {
        return !option->get_group().empty() && option->nonpositional();
    });
}

std::vector<CommandNode> CommandTree_Walk(const CLI::App& app) {
    std::vector<CommandNode> nodes;
    Walk(app, "", nodes);
    return nodes;
}
