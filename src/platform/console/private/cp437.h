// Code page 437 and Unicode, both ways: declared for the door in
// platform/console.h, whose console/cp437.cpp section this is.
#pragma once

#include "platform/console.h"
