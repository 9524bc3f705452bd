/*
 * Checks the model table through its two lookups: parseModel, which turns a name into a number,
 * and findModel, which returns the row with the driver and its argument. A name outside the table
 * gives 0 from the one and a null pointer from the other.
 */
#include "enocean/Model.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(EnOceanModelTest, OnlyExactNamesOfTheTableHaveANumber)
{
    // Near misses stand beside real names: other case, a space before or after, a prefix such as
    // PSC2. A lookup that trims, folds case or matches prefixes fails here.
    const std::pair<const char*, int> cases[] = {
        {"EO-R1", 17},   {"STM250", 7}, {"SR-MDS", 8}, {"SR-MDS-BAT", 8}, {"PSC132", 2}, {"PSC234", 1},
        {"LC-SR04", 4},  {"LC-SR04-RH", 5}, {"psc234", 0}, {" PSC234", 0}, {"PSC234 ", 0}, {"PSC2", 0},
        {"", 0},         {"vesk", 0},   {"auto", 0},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(EnOcean::parseModel(name), number) << name;
}

TEST(EnOceanModelTest, EveryRowIsFound)
{
    // These 21 names cover 1 to 20 without a gap; 8 stands twice, so a number does not lead back
    // to one name.
    const std::pair<const char*, int> rows[] = {
        {"EO-R1", 17},  {"EO-R2", 18},   {"EO-R4", 19},  {"FRW-WS", 9},      {"FSB61", 13},  {"FSR14", 10},
        {"FSR61", 11},  {"FSR61VA", 12}, {"FTF55", 3},   {"FUD14", 14},      {"FUD61", 15},  {"HL-MODE", 20},
        {"HLW-QT", 16}, {"LC-SR04", 4},  {"LC-SR04-RH", 5}, {"PSC132", 2},   {"PSC234", 1},  {"SR-MDS", 8},
        {"SR-MDS-BAT", 8}, {"SR-MOW", 6}, {"STM250", 7},
    };
    for (const auto& [name, number] : rows) EXPECT_EQ(EnOcean::parseModel(name), number) << name;
}

// The driver facts of the models whose driver takes an argument, and of two names that share a
// number.
TEST(EnOceanModelTest, RowsNameTheDriverAndItsArgument)
{
    using EnOcean::DriverClass;
    const struct {
        const char* name;
        DriverClass driver;
        // What it means depends on the driver: a flag for eoA50205, a number such as 12 or 6 for
        // eltakoFud. The flags compare as 0 and 1.
        int argument;
    } cases[] = {
        {"FTF55", DriverClass::eoA50205, false},     {"LC-SR04-RH", DriverClass::eoA50205, true},
        {"FSR14", DriverClass::eltakoFsr14, false},  {"FSR61VA", DriverClass::eltakoFsr61, true},
        {"FUD14", DriverClass::eltakoFud, 12},       {"FUD61", DriverClass::eltakoFud, 6},
        {"EO-R1", DriverClass::rocker, 1},           {"EO-R4", DriverClass::rocker, 4},
        {"HL-MODE", DriverClass::rocker, 2},         {"PSC132", DriverClass::psc234, 0},
        {"SR-MDS-BAT", DriverClass::thermokonSrMds, 0},
    };
    for (const auto& c : cases) {
        const EnOcean::ModelRow* row = EnOcean::findModel(c.name);
        // Ends the test here, as the checks below read through the pointer.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->name, c.name);
        EXPECT_EQ(row->driver, c.driver) << c.name;
        EXPECT_EQ(row->argument, c.argument) << c.name;
    }
    EXPECT_EQ(EnOcean::findModel("vesk"), nullptr);
}

} // namespace
