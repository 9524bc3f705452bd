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

#include <array>

namespace EnOcean {

namespace {

using Properties = std::shared_ptr<StoredProperties>;
using Maker = std::shared_ptr<::Driver> (*)(Device&, Properties);

template <typename Class, auto... extra>
std::shared_ptr<::Driver> make(Device& device, Properties properties)
{
    return std::make_shared<Class>(device, std::move(properties), extra...);
}

// By model number.
constexpr std::array<Maker, 21> makers{
    nullptr,                                  // 0: not a model
    &make<PSC234>,                            // 1 PSC234
    &make<PSC234>,                            // 2 PSC132
    &make<EO_A5_02_05, false>,                // 3 FTF55
    &make<EO_A5_02_05, false>,                // 4 LC-SR04
    &make<EO_A5_02_05, true>,                 // 5 LC-SR04-RH: the byte rises with the temperature
    &make<THERMOKON_SR_MOW>,                  // 6 SR-MOW
    &make<EO_D5_00_01>,                       // 7 STM250
    &make<THERMOKON_SR_MDS>,                  // 8 SR-MDS, SR-MDS-BAT
    &make<ELTAKO_FRW_WS>,                     // 9 FRW-WS
    &make<ELTAKO_FSR14, false>,               // 10 FSR14
    &make<ELTAKO_FSR61, false>,               // 11 FSR61
    &make<ELTAKO_FSR61, true>,                // 12 FSR61VA: metered
    &make<ELTAKO_FSB61>,                      // 13 FSB61
    &make<ELTAKO_FUD, 12>,                    // 14 FUD14: 12 s to confirm the teach-in
    &make<ELTAKO_FUD, 6>,                     // 15 FUD61: 6 s
    &make<EO_F6_10_00>,                       // 16 HLW-QT
    &make<EnOceanRocker, 1>,                  // 17 EO-R1
    &make<EnOceanRocker, 2>,                  // 18 EO-R2
    &make<EnOceanRocker, 4>,                  // 19 EO-R4
    &make<EnOceanRocker, 2>,                  // 20 HL-MODE
};

} // namespace

std::shared_ptr<::Driver> createDriver(HL::TemporaryStringView model, Device& device, Properties properties)
{
    const Maker maker = makers[static_cast<std::size_t>(parseModel(model))];
    return maker ? maker(device, std::move(properties)) : nullptr;
}

} // namespace EnOcean
