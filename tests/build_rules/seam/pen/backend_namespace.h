// Must be refused: the backend's namespace named by a helper file, whatever brought it in.
#pragma once

inline bool probeBackendNamespace() {
    return sim::Desktop::exists();
}
