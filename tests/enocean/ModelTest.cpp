#include "enocean/Model.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(EnOceanModelTest, OnlyExactNamesOfTheTableHaveANumber)
{
    const std::pair<const char*, int> cases[] = {
        {"EO-R1", 17},   {"STM250", 7}, {"SR-MDS", 8}, {"SR-MDS-BAT", 8}, {"PSC132", 2}, {"PSC234", 1},
        {"LC-SR04", 4},  {"LC-SR04-RH", 5}, {"psc234", 0}, {" PSC234", 0}, {"PSC234 ", 0}, {"PSC2", 0},
        {"", 0},         {"vesk", 0},   {"auto", 0},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(EnOcean::parseModel(name), number) << name;
}

} // namespace
