// Linked with one floor of host-sim, whole, and only the floors it links:
// the link fails when the floor calls a function of a floor above it.
int main() { return 0; }
