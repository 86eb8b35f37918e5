// The signal pipe that wakes the door's waits.
#pragma once

// The read end of the pipe that a terminating signal writes to; every wait
// of the door polls it.
int exit_signal_fd();
