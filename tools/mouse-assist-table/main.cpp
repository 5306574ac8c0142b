// Prints the table of docs/mouse-assist.md: what applications receive for one click of the
// device's mouse button as the system's own edge is delayed or lost.
#include <iostream>

#include "assist_table.h"
#include "common/checked_output.h"

int main() {
    toolkit::holdClosedStandardDescriptors();
    std::cout << assisttable::markdownTable();
    std::cout.flush();
    return toolkit::finishStandardOutput("mouse-assist-table");
}
