#pragma once

#include "harness/Harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The app's requests of the end-to-end tests of the home model, and what their answers say.
namespace e2e::AppRequests {

inline nlohmann::json request(std::string_view cmd, std::string_view component, nlohmann::json id,
                              nlohmann::json param = nullptr)
{
    return {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
}

// The data of the response; the request's id is put into the copy that is sent.
inline nlohmann::json send(AppClient& app, nlohmann::json data)
{
    const std::optional<nlohmann::json> response = app.request(data);
    EXPECT_TRUE(response.has_value()) << data.dump();
    return response ? (*response)["msg"]["data"] : nlohmann::json();
}

// The first error text of a response; empty for a success.
inline std::string errorOf(const nlohmann::json& response)
{
    const nlohmann::json errors = field(response, "/errors");
    return errors.is_array() && !errors.empty() ? errors[0]["msg"].get<std::string>() : std::string();
}

} // namespace e2e::AppRequests
