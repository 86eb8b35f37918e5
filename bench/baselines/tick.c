/* The least a program that wakes once a second can cost: it sleeps in poll
   and writes one byte to /dev/null each time it wakes, until the program
   that started it ends. An optional argument delays the first sleep by
   that many milliseconds, so many loops wake spread over the second. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 0;
    int out = open("/dev/null", O_WRONLY);
    if (argc > 1) poll(NULL, 0, atoi(argv[1]));
    for (;;) {
        poll(NULL, 0, 1000);
        if (write(out, "x", 1) != 1) return 0;
    }
}
