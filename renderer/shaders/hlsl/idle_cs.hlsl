// IdleCS: a dispatch without resources, for the idle thread.
[numthreads(1, 1, 1)]
void CSMain() {
}
