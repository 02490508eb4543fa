// Replaced as the core library's parts land.
int kiv_core_placeholder() { return 0; }
