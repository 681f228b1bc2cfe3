// Runs the built corvane tool as a user would: in a process of its own, with
// the virtual library and a phone folder of the test's own, its output
// captured in files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

class ToolRunner {
public:
    // A fresh scratch folder; the phone folder inside it does not exist yet.
    ToolRunner();
    ~ToolRunner();

    std::filesystem::path scratch() const { return scratch_; }
    std::filesystem::path phoneFolder() const { return scratch_ / "phone"; }
    std::filesystem::path local(const std::string& name) const { return scratch_ / "local" / name; }
    // The tool's XDG_DATA_HOME.
    std::filesystem::path dataFolder() const { return scratch_ / "data"; }

    // Environment entries ("NAME=value") added to every run.
    void setEnvironment(std::vector<std::string> extra) { extra_ = std::move(extra); }
    // The whole environment of a run: ours without CORVANE_ settings, the
    // phone folder, the entries added.
    std::vector<std::string> environment() const;

    ToolRun run(const std::vector<std::string>& args);
    // As run, with standard input read from `input`.
    ToolRun runWithInput(const std::vector<std::string>& args, const std::filesystem::path& input);
    // Starts the tool and returns at once; finish() waits for it.
    pid_t start(const std::vector<std::string>& args, const std::filesystem::path& input = "/dev/null");
    ToolRun finish(pid_t pid);
    // The captured stdout of a started run so far.
    std::string outputSoFar() const;

private:
    std::filesystem::path scratch_;
    std::vector<std::string> extra_;
    int runs_ = 0;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
