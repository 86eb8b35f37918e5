// A trivial C++ program: a greeting on its standard output, through the
// streams of the standard library, and an exit.
#include <iostream>

int main() {
    std::cout << "Hello from a trivial C++ program" << std::endl;
    return 0;
}
