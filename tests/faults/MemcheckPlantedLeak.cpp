// A program that loses one allocation on purpose, so that the memcheck tests
// are shown to fail on a definite leak.
#include <cstdio>

namespace {
int* volatile lost = nullptr;
}

int main()
{
    lost = new int[4]{1, 2, 3, 4};
    std::printf("%d\n", lost[3]);
    lost = nullptr;
    return 0;
}
