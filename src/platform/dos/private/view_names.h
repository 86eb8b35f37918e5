// Host path steps of the DOS view that the host paths share with it
// (defined in view.cpp), so a drop path is matched by the view's own rules.
#pragma once

#include <string>
#include <vector>

// root with the names below it, joined by "/".
std::string dos_join(const std::string& root, const std::vector<std::string>& parts);
// Finds the host name of one component in a directory: exactly, else by a
// case-blind scan.
bool dos_find_name(const std::string& dir, const std::string& name, std::string& found);
// Opens a regular file for reading: never a directory or device, and
// non-blocking while opening, so that a FIFO cannot hold the door. Returns a
// descriptor, or -1 with error set to a DOS error code.
int dos_open_regular(const std::string& path, int extra_flags, int& error);
