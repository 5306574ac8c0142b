/*
 * Runs one built program as a child process and collects what it leaves behind. runProgram sends
 * both output streams to files in a scratch folder, waits for the child, then turns its wait
 * status and the files' text into a ProgramRun. The scratch folder goes when the function returns,
 * so the files are read before that.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "toolkit/temporary_home.h"

extern char** environ;

namespace testsupport {

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path programPath(std::string_view program) {
    return std::filesystem::path(PEN_BINARY_DIR) / "tools" / program;
}

ProgramRun runProgram(std::string_view program, const std::vector<std::string>& args) {
    toolkit::TemporaryHome scratch("pen-program-run-");
    const std::filesystem::path out = scratch.path() / "out";
    const std::filesystem::path err = scratch.path() / "err";
    std::vector<std::string> words{programPath(program).string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must not grow or change until the spawn
    // is done. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files take any amount of output, so the child cannot block on a full pipe while the parent
    // is still waiting for it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
        return run;
    }
    int status = 0;
    // A signal may interrupt the wait; only then is it tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that calls exit(3) gives 3; one killed by signal 9 gives 128 + 9 = 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = fileText(out);
    run.err = fileText(err);
    return run;
}

}  // namespace testsupport
