// corvane(1): the tool's help and each command's help, as roff.
#include <sstream>

#include "manual/command_tree.h"
#include "manual/manual.h"

namespace {

constexpr const char* PROGRAM = "corvane";

// Text as roff: backslashes and minus signs escaped, and a line that starts
// with a control character kept as text.
std::string Escape(const std::string& text) {
    std::string escaped;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) escaped += "\\&";
        if (c == '\\') escaped += "\\e";
        else if (c == '-') escaped += "\\-";
        else escaped += c;
        lineStart = c == '\n';
    }
    return escaped;
}

// A block of the help as it is shown in a terminal, line for line.
void Verbatim(std::ostringstream& page, const std::string& text) {
    page << ".nf\n" << Escape(text);
    if (!text.empty() && text.back() != '\n') page << '\n';
    page << ".fi\n";
}

// The summary for the NAME line: the description's first line, without the
// program's name in front and the full stop at the end.
std::string Summary(const std::string& description) {
    std::string line = description.substr(0, description.find('\n'));
    const std::string prefix = std::string(PROGRAM) + ": ";
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    if (!line.empty() && line.back() == '.') line.pop_back();
    return line;
}

}  // namespace

std::string Manual_ManPage(const CLI::App& app, const std::string& version) {
    std::ostringstream page;
    page << ".TH CORVANE 1 \"\" \"" << Escape(PROGRAM + std::string(" ") + version) << "\" \"User Commands\"\n"
         << ".SH NAME\n"
         << PROGRAM << " \\- " << Escape(Summary(app.get_description())) << "\n"
         << ".SH SYNOPSIS\n"
         << ".B " << PROGRAM << "\n"
         << "[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n"
         << ".SH DESCRIPTION\n";
    Verbatim(page, app.help());
    page << ".SH COMMANDS\n";
    for (const CommandNode& node : CommandTree_Walk(app)) {
        if (node.path.empty()) continue;
        page << ".SS \"" << Escape(std::string(PROGRAM) + " " + node.path) << "\"\n";
        const size_t parent = node.path.rfind(' ');
        const std::string prefix =
            std::string(PROGRAM) + (parent == std::string::npos ? "" : " " + node.path.substr(0, parent));
        Verbatim(page, node.app->help(prefix));
    }
    return page.str();
}
