// Must be refused: a path relative to the file reaches the backend without the include path.
#include "../../backends/sim/desktop.h"

int probeRelativeInclude() {
    return 0;
}
