// A test that ends the whole process (the door's exit on an error, say)
// stops the run with the door's exit code, 0 for most ends, which reads as
// a pass with the rest of the test never run. Such an end outside a death
// test fails the run instead, naming the test. The processes a test forks
// end as they please.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

const testing::TestInfo* running = nullptr;
pid_t running_in = 0;

class EarlyExitGuard : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        running = &test;
        running_in = getpid();
    }
    void OnTestEnd(const testing::TestInfo&) override { running = nullptr; }
};

void check_at_exit() {
    if (!running || getpid() != running_in || testing::internal::InDeathTestChild()) return;
    std::fprintf(stderr, "%s.%s ended the process before it finished\n", running->test_suite_name(),
                 running->name());
    _exit(1);
}

// Registered before main, so it runs after every exit hook of the door's.
const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new EarlyExitGuard);
    std::atexit(check_at_exit);
    return true;
}();

} // namespace
