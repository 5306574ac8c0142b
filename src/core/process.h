// The root value: everything one helper process keeps, grouped by the module that changes it.
// Each group is that module's own type, and only that module's functions write it; a module
// reads another's through that module's functions, by the references its group holds, wired
// once here. The platform hands each callback its group back (the HID callbacks the
// connection, the taps the filter and mouse assist), and what runs later on the main queue
// holds what it needs. A fresh process is a fresh Process: nothing of the helper lives
// anywhere else.
#pragma once

#include "app/settings.h"
#include "app/shell.h"
#include "core/event_outlet.h"
#include "core/trace.h"
#include "filter/filter.h"
#include "hid/connection.h"
#include "mouse/assist.h"
#include "pen/pen.h"

namespace helper {

struct Process {
    Process() = default;
    // The groups refer to each other inside one Process; a copy would refer to the original.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    PenTrace penTrace;  // only tracePen writes it
    EventOutlet outlet;
    Settings settings;
    Connection connection{pen, filter, assist, settings};
    Pen pen{outlet, penTrace, connection.device, settings};
    Filter filter{penTrace, connection.device, pen, assist};
    MouseAssist assist{outlet, penTrace, connection.device, pen};
    Shell shell;
};

}  // namespace helper
