#pragma once

#include <string>

#include "harness/SqliteFile.h"

// A home of 1,000 Vesk devices in 300 rooms, as a script for the database of a daemon that
// has run once: one thing per device, each with the services of a metering plug with a
// temperature sensor, the device in room firstHomeRoom + device % homeRooms.
constexpr int homeRooms = 300;
constexpr int homeDevices = 1000;
constexpr int firstHomeRoom = 1001;

inline std::string homeScript()
{
    std::string script = "BEGIN;";
    for (int room = firstHomeRoom; room < firstHomeRoom + homeRooms; ++room) {
        const std::string id = std::to_string(room);
        script += "INSERT INTO room (roomId, roomType, outside) VALUES (" + id + ", 'living', 0);"
                  "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (" + id + ", 'name', '\"Room " + id + "\"');";
    }
    for (int device = 1; device <= homeDevices; ++device) {
        const std::string id = std::to_string(device);
        std::string services;
        for (const char* name : {"out_bin_switch", "meter_elec", "sensor_temp"}) {
            if (!services.empty()) services += ",";
            services += std::string(R"({"name":")") + name + R"(","address":"/rt:dev/rn:zw/ad:1/sv:)" + name + "/ad:" +
                        id + R"(_0","groups":["ch_1"],"enabled":true,"props":{},"interfaces":[]})";
        }
        const std::string report = R"({"serv":"zwave-ad","type":"evt.thing.inclusion_report","val_t":"object","val":)"
                                   R"({"address":")" + id + R"(","product_hash":"zw_1_2_3","product_name":"Plug",)"
                                   R"("manufacturer_id":"1","groups":["ch_1"],"services":[)" + services + "]}}";
        script += e2e::storedZwaveThing(device, id, report, firstHomeRoom + device % homeRooms) +
                  "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES (" + id +
                  ", 'vesk', NULL, " + std::to_string(firstHomeRoom + device % homeRooms) + ", " + id + ", 'ch_1');";
    }
    return script + "COMMIT;";
}
