// The process-start floor: a C++ program that does nothing, built and linked
// like the tool, so that timing it measures exec, the dynamic loader and the
// C++ runtime start-up and nothing else.
int main() { return 0; }
