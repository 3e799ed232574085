// Does nothing and exits 0: the floor for process start-up figures.
int main() { return 0; }
