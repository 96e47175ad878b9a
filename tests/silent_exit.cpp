// A program that fails without a word: it prints nothing and exits with a
// status of its own choosing (the first argument, default 3). The test of the
// test runner's account of such a failure runs it.

#include <cstdlib>

int main(int argc, char** argv)
{
    return argc > 1 ? std::atoi(argv[1]) : 3;
}
