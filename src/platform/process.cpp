// The exit-hook chain and the door's signals. Every end of the program runs
// the chain once: exit_program, a return from main, and the terminating
// signals, which are noticed at the door's waits through a self-pipe (a
// signal handler itself may do almost nothing safely).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

// The chain: the platform's hooks around the door's.
struct ExitChain {
    std::vector<ExitHook> first; // the platform's, before the door's, in the order installed
    std::vector<ExitHook> door;  // the door's, last-installed first
    std::vector<ExitHook> last;  // the platform's, after the door's, in the order installed
    bool ran = false;
    int ending_signal = 0; // the signal the program is ending for
};
ExitChain chain;

// What the signal handlers touch, apart from the chain: a handler may read
// and write only these. The pipe is made once and kept for the process.
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t pending_signal = 0;
std::atomic<ExitHook> crash_hook = nullptr; // the sysop's terminal put back at a crash

void run_hooks() {
    if (chain.ran) return;
    chain.ran = true;
    for (ExitHook h : exit_hooks_in_order())
        h();
}

// The chain runs at a return from main too; std::atexit cannot take it back,
// so it is registered once for the process, whatever exit_reset does.
void register_at_exit() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    std::atexit(run_hooks);
}

void add_once(std::vector<ExitHook>& hooks, ExitHook hook) {
    register_at_exit();
    if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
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
    register_at_exit();
    chain.door.push_back(hook);
}

void exit_install_first(ExitHook hook) {
    add_once(chain.first, hook);
}

void exit_install_last(ExitHook hook) {
    add_once(chain.last, hook);
}

void exit_install_crash(ExitHook hook) {
    crash_hook.store(hook);
}

std::vector<ExitHook> exit_hooks_in_order() {
    std::vector<ExitHook> order = chain.first;
    order.insert(order.end(), chain.door.rbegin(), chain.door.rend());
    order.insert(order.end(), chain.last.begin(), chain.last.end());
    return order;
}

void exit_reset() {
    chain = ExitChain{};
    pending_signal = 0;
    crash_hook.store(nullptr);
}

void exit_program(int code) {
    run_hooks();
    std::exit(code);
}

int exit_signal_fd() {
    // Once the hooks run, a signal has nothing left to end: the waits they
    // make (draining the line) sleep their time instead of waking at once.
    return chain.ran ? -1 : signal_pipe[0];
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
    if (sig == 0 || chain.ran) return; // already on the way out
    pending_signal = 0;
    chain.ending_signal = sig;
    // A hang-up is the line going away, which the door treats as any lost
    // carrier; the sysop's stop signals keep the shell's usual meaning.
    exit_program(sig == SIGHUP ? 0 : 128 + sig);
}

int exit_signal_ending() {
    return chain.ending_signal;
}
