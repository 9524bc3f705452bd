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

TEST(EnOceanModelTest, EveryRowIsFound)
{
    const std::pair<const char*, int> rows[] = {
        {"EO-R1", 17},  {"EO-R2", 18},   {"EO-R4", 19},  {"FRW-WS", 9},      {"FSB61", 13},  {"FSR14", 10},
        {"FSR61", 11},  {"FSR61VA", 12}, {"FTF55", 3},   {"FUD14", 14},      {"FUD61", 15},  {"HL-MODE", 20},
        {"HLW-QT", 16}, {"LC-SR04", 4},  {"LC-SR04-RH", 5}, {"PSC132", 2},   {"PSC234", 1},  {"SR-MDS", 8},
        {"SR-MDS-BAT", 8}, {"SR-MOW", 6}, {"STM250", 7},
    };
    for (const auto& [name, number] : rows) EXPECT_EQ(EnOcean::parseModel(name), number) << name;
}

} // namespace
