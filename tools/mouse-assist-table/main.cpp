// Prints the table of docs/mouse-assist.md: what applications receive for one click of the
// device's mouse button as the system's own edge is delayed or lost.
#include <iostream>

#include "assist_table.h"

int main() {
    std::cout << assisttable::markdownTable();
    return 0;
}
