#include "platform/platform.h"

ChildWatch child_watch;

void child_watch_set(int fd, bool (*line_alive)()) {
    child_watch.fd = fd;
    child_watch.line_alive = line_alive;
}

void child_watch_clear() {
    child_watch = ChildWatch{};
}
