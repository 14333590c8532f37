#pragma once

#include <string_view>

#include "base/value/graph_value.hpp"
#include "messages/response_messages.hpp"

namespace kivpy {

// The explain document of a service plan: {"command", "plan": {"indexes", "kind", "steps",
// "text"}, "target"}, where "text" is the steps joined by line feeds.
kiv::GraphValue service_plan_to_json(std::string_view command, std::string_view target,
                                     kiv::service::ExplainResponse plan);

// The profile document of a service profile that has a plan: {"command", "elapsed":
// {"display": "<micros>us", "micros"}, "per_step_metrics": null, "plan", "result_rows", "target"}.
kiv::GraphValue service_profile_to_json(std::string_view command, std::string_view target,
                                        kiv::service::ProfileResponse profile);

}  // namespace kivpy
