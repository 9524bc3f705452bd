#pragma once

#include "util/StringView.h"
#include "util/log.h"

namespace HL {

// The source tags of the log: the first thing on every line, naming who wrote it.
namespace LogTag {
inline constexpr CStringLiteralView tessarin = "Tessarin";
inline constexpr CStringLiteralView logLevel = "LogLevel";
inline constexpr CStringLiteralView device = "Device";
inline constexpr CStringLiteralView deviceStates = "Device states";
inline constexpr CStringLiteralView database = "Database";
inline constexpr CStringLiteralView dataStorage = "DataStorage";
inline constexpr CStringLiteralView sqlStatement = "SQLStatement";
inline constexpr CStringLiteralView mqttClient = "MQTT client";
inline constexpr CStringLiteralView veskHandler = "VeskHandler";
inline constexpr CStringLiteralView veskCommand = "VESK command";
inline constexpr CStringLiteralView veskTessarin = "VESK Tessarin";
inline constexpr CStringLiteralView veskDeviceStatesService = "VESK Device States Service";
inline constexpr CStringLiteralView veskGatewayService = "VESK Gateway Service";
inline constexpr CStringLiteralView veskRoomCommand = "VESK room command";
inline constexpr CStringLiteralView veskService = "VeskService";
inline constexpr CStringLiteralView veskServiceProp = "VeskServiceProp";
inline constexpr CStringLiteralView veskAlarmState = "VeskAlarmState";
inline constexpr CStringLiteralView veskDriver = "VeskDriver";
inline constexpr CStringLiteralView veskThing = "VeskThing";
inline constexpr CStringLiteralView veskUpgrade = "VeskUpgrade";
inline constexpr CStringLiteralView hsvState = "HsvState";
inline constexpr CStringLiteralView lodestarVesk = "Lodestar VESK";
inline constexpr CStringLiteralView message = "Message";
inline constexpr CStringLiteralView learnHandler = "LearnHandler";
inline constexpr CStringLiteralView retryService = "RetryService";
inline constexpr CStringLiteralView timerService = "TimerService";
inline constexpr CStringLiteralView motionLight = "MotionLight";
inline constexpr CStringLiteralView fireAlarm = "FireAlarm";
inline constexpr CStringLiteralView enocean = "EnOcean";
} // namespace LogTag

// The line of a decoder that drops a received message: "dropping <what> - <why>" at error
// level under the decoder's tag, `what` escaped as every text of a log line is. A line is built
// in a buffer of LogLineBuffer's size and the first part that does not fit ends it, so `what`
// (the message as received, of any size) is cut to what the buffer leaves beside the rest of the
// line, never inside an escape or a UTF-8 character: the reason always ends the line. Returns
// false, what the decoder returns for a dropped message.
bool dropMessage(TemporaryStringView tag, TemporaryStringView what, TemporaryStringView why);

} // namespace HL
