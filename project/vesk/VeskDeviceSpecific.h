#pragma once

#include "util/StringView.h"

// Z-Wave roller-shutter modules whose level switch drives a blind, by product hash.
bool isBlindProduct(HL::TemporaryStringView productHash);
