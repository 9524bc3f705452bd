#pragma once

#include "util/Function.h"

#include <vector>

// Records which probes were called, in call order.
struct Recorder {
    std::vector<int> calls;
};

struct Probe {
    Recorder* recorder;
    int id;

    void call() { recorder->calls.push_back(id); }
    HL::Function<void()> function() { return {this, &Probe::call}; }
};
