// Builds with the helper's own settings and keeps state for the whole program, at namespace
// scope and inside a function: the static-state check must name both.
namespace helper {

int strayCounter = 0;

int countCalls() {
    static int calls = 0;
    ++strayCounter;
    return ++calls;
}

}  // namespace helper
