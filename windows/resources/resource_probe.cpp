// An executable that carries the program's resources and link settings, for the tests to read
// back; it does nothing when run. Like the program, its entry function is main.
int main() { return 0; }
