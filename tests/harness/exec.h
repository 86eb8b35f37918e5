// The last step of a child the tests fork: its program in place of it.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

// Runs argv[0] with argv, found on PATH when on_path, else by its path as
// given; a child that cannot run it ends with status 127, as a shell's does.
[[noreturn]] inline void exec_argv(const std::vector<std::string>& argv, bool on_path = false) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (on_path)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    _exit(127);
}
