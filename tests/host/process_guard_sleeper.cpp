// A stand-in for a program that must be stopped. With a number it only sleeps that many seconds
// (default 60, at most 300, so that a copy left behind ends by itself) and exits with 7. With
// "stop-self" it asks StopProcessByName to stop a program of its own name and exits with 3 when
// that call returned (true) without ending it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/process_guard.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "stop-self") == 0) return fennwick::StopProcessByName(argv[0]) ? 3 : 4;
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 1 || seconds > 300) seconds = 60;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 7;
}
