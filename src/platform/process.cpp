// The exit-hook chain and the door's signals. Every end of the program runs
// the chain once: exit_program, a return from main, and the terminating
// signals, which are noticed at the door's waits through a self-pipe (a
// signal handler itself may do almost nothing safely).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/private/process_state.h"

namespace {

std::vector<ExitHook> hooks;
bool hooks_ran = false;
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t pending_signal = 0;
int ending_signal = 0; // the signal the program is ending for
// The sysop's terminal's hooks: put back after every other, and at a crash
// (read in the signal handler).
ExitHook last_hook = nullptr;
std::atomic<ExitHook> crash_hook = nullptr;

void run_hooks() {
    if (hooks_ran) return;
    hooks_ran = true;
    while (!hooks.empty()) {
        ExitHook h = hooks.back();
        hooks.pop_back();
        h();
    }
    if (last_hook) last_hook();
}

void on_terminate(int sig) {
    if (pending_signal == 0) pending_signal = sig;
    if (signal_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = ::write(signal_pipe[1], &b, 1);
        (void)n;
    }
}

void on_crash(int sig) {
    if (ExitHook h = crash_hook.load()) h();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void exit_install(ExitHook hook) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(run_hooks);
    }
    hooks.push_back(hook);
}

void exit_install_last(ExitHook hook) {
    last_hook = hook;
}

void exit_install_crash(ExitHook hook) {
    crash_hook.store(hook);
}

void exit_program(int code) {
    run_hooks();
    std::exit(code);
}

int exit_signal_fd() {
    // Once the hooks run, a signal has nothing left to end: the waits they
    // make (draining the line) sleep their time instead of waking at once.
    return hooks_ran ? -1 : signal_pipe[0];
}

void exit_setup_signals() {
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        signal_pipe[0] = signal_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a wait in the kernel returns at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN); // a write to a vanished caller fails instead
    struct sigaction crash {};
    crash.sa_handler = on_crash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &crash, nullptr);
}

void exit_check_signals() {
    int sig = pending_signal;
    if (sig == 0 || hooks_ran) return; // already on the way out
    pending_signal = 0;
    ending_signal = sig;
    // A hang-up is the line going away, which the door treats as any lost
    // carrier; the sysop's stop signals keep the shell's usual meaning.
    exit_program(sig == SIGHUP ? 0 : 128 + sig);
}

int exit_signal_ending() {
    return ending_signal;
}
