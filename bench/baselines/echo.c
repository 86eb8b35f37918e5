/* The least a program can do to echo a caller: what comes on descriptor 3
   is written back at once, until the caller hangs up. */
#include <errno.h>
#include <unistd.h>

int main(void) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(3, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || write(3, buf, (size_t)n) != n) return 0;
    }
}
