#pragma once

#include "util/StringView.h"

class Message;

// The level range of a dimmer or a blind, both ends included.
struct LevelRange {
    int min;
    int max;

    bool contains(int value) const { return min <= value && value <= max; }

    // True when the range holds the value; otherwise answers the request, when there is
    // one not answered yet, with "<name> must be between <min> and <max>.".
    static bool check(HL::StringView name, const LevelRange& range, int value, Message* request);
};
