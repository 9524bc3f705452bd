/*
 * Builds the EnOcean driver that belongs to a model name. createDriver looks the name up in the
 * model table, whose row gives a driver class and one integer argument, and then calls the maker
 * found at that class's index in makers. Two function templates bring the differing constructors
 * to one signature, so a plain table of function pointers is enough.
 */
#include "driver/EnOceanDriverFactory.h"

#include "driver/EO_A5_02_05.h"
#include "driver/EO_D5_00_01.h"
#include "driver/EO_F6_10_00.h"
#include "driver/PSC234.h"
#include "driver/eltako/FRW_WS.h"
#include "driver/eltako/FSB61.h"
#include "driver/eltako/FSR.h"
#include "driver/eltako/FUD.h"
#include "driver/enoceanrocker.h"
#include "driver/thermokon/SR_MDS.h"
#include "driver/thermokon/SR_MOW.h"
#include "enocean/Model.h"
#include "util/KeyedRows.h"

#include <array>

namespace EnOcean {

namespace {

using Properties = std::shared_ptr<StoredProperties>;
using Maker = std::shared_ptr<::Driver> (*)(Device&, Properties, int argument);

// For classes whose constructor needs no extra value; the unnamed int is there only to match
// Maker.
template <typename Class>
std::shared_ptr<::Driver> makeDriver(Device& device, Properties properties, int)
{
    return std::make_shared<Class>(device, std::move(properties));
}

// Converts the row's integer to the type the constructor takes: with bool, 0 becomes false and any
// other value true.
template <typename Class, typename Argument>
std::shared_ptr<::Driver> makeWith(Device& device, Properties properties, int argument)
{
    return std::make_shared<Class>(device, std::move(properties), static_cast<Argument>(argument));
}

struct ClassRow {
    DriverClass driver;
    Maker make;
};

// One row per driver class, in the order of the classes; the models name their class and
// argument (Model.cpp).
constexpr auto makers = std::to_array<ClassRow>({
    {DriverClass::psc234, &makeDriver<PSC234>},
    {DriverClass::eoA50205, &makeWith<EO_A5_02_05, bool>}, // rising scale
    {DriverClass::thermokonSrMow, &makeDriver<THERMOKON_SR_MOW>},
    {DriverClass::eoD50001, &makeDriver<EO_D5_00_01>},
    {DriverClass::thermokonSrMds, &makeDriver<THERMOKON_SR_MDS>},
    {DriverClass::eltakoFrwWs, &makeDriver<ELTAKO_FRW_WS>},
    {DriverClass::eltakoFsr14, &makeWith<ELTAKO_FSR14, bool>}, // metered
    {DriverClass::eltakoFsr61, &makeWith<ELTAKO_FSR61, bool>}, // metered
    {DriverClass::eltakoFsb61, &makeDriver<ELTAKO_FSB61>},
    {DriverClass::eltakoFud, &makeWith<ELTAKO_FUD, int>}, // seconds to confirm the teach-in
    {DriverClass::eoF61000, &makeDriver<EO_F6_10_00>},
    {DriverClass::rocker, &makeWith<EnOceanRocker, int>}, // rocker count
});
// createDriver indexes makers by the enum value without comparing keys. A missing or misplaced row
// would build the wrong driver or read past the end, so it stops the build here.
static_assert(HL::rowsFollowKeys(makers, [](const ClassRow& row) { return row.driver; },
                                 static_cast<std::size_t>(DriverClass::count)));

} // namespace

std::shared_ptr<::Driver> createDriver(HL::TemporaryStringView model, Device& device, Properties properties)
{
    // An unknown name has no row, so it must be turned away before the table is indexed.
    const ModelRow* row = findModel(model);
    if (!row) return nullptr;
    return makers[static_cast<std::size_t>(row->driver)].make(device, std::move(properties), row->argument);
}

} // namespace EnOcean
