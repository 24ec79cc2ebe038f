#include "rig/Rig.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace rig {

namespace fs = std::filesystem;

RunFolder::RunFolder(const std::string& prefix)
{
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a run folder");
    path_ = name;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RunFolder::~RunFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string RunFolder::StandInConfigurator() const
{
    const std::string common = file("common");
    const fs::path dir = fs::path(common) / "EIBA sc" / "Baggage" / NORVEX_BAGGAGE_FOLDER;
    fs::create_directories(dir);
    const fs::path program = dir / "pg_LUMAR.exe";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << file("started") << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    return common;
}

bool RunFolder::StandInStarted() const { return fs::exists(file("started")); }

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::size_t equals = change.find('=');
        const std::string name = change.substr(0, equals) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (equals != std::string::npos)
            env.push_back(change);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& out,
            const std::string& err)
{
    std::vector<std::string> env = Environment(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace rig
