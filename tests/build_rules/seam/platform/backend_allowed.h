// Allowed: the platform layer is where a backend may be named.
#pragma once

#include "../../backends/sim/desktop.h"
