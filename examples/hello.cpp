#include <cstdio>
int main() { std::puts("kiv: core library built"); return 0; }
