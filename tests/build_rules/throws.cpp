// Must not build: the helper reports failures as optional results and error texts, never by
// throwing.
int probeThrows(int value) {
    if (value < 0) throw value;
    return value;
}
