#include "enocean/Address.h"

#include <cstdio>

std::string EnOcean::Address::toString(std::uint32_t address)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(address));
    return text;
}
