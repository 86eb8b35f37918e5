// The exit-hook chain's private part, now with the clock's and the waits'
// in platform/private/process.h.
#pragma once

#include "platform/private/process.h"
