#pragma once

class CallbackService;

// What drivers ask of the rest of the process.
namespace DriverEnvironment {

// The per-pass hooks of the main loop.
CallbackService& callbackService();

} // namespace DriverEnvironment
