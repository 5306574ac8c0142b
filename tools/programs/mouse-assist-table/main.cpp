// Prints the table of docs/mouse-assist.md: what applications receive for one click of the
// device's mouse button as the system's own edge is delayed or lost.
#include <iostream>
#include <optional>

#include "assist_table.h"
#include "toolkit/checked_output.h"
#include "toolkit/command_line.h"

int main(int argc, char** argv) {
    toolkit::holdClosedStandardDescriptors();
    CLI::App app{
        "Prints, as a Markdown table, what applications receive for one click of the device's "
        "mouse button as the system's own button edge is delayed or lost (the table of "
        "docs/mouse-assist.md). Takes no arguments.",
        "mouse-assist-table"};
    toolkit::prepareApp(app,
                        "Exit status: 0 when the table was printed, 1 when standard output could "
                        "not be written, 2 for any argument.");
    if (std::optional<int> done = toolkit::parse(app, argc, argv, 0, "", std::cout, std::cerr)) {
        return *done;
    }
    std::cout << assisttable::markdownTable();
    std::cout.flush();
    return toolkit::finishStandardOutput("mouse-assist-table");
}
