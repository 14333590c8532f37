/*
 * Turns the service's explain and profile responses into GraphValue documents. Both public
 * functions start from document_head, which holds the command and target, and add the object that
 * plan_object makes of the plan; the profile adds timing and row count around it. Responses are
 * taken by value, so their strings are moved into the document instead of copied.
 */
#include "service_plan_document.hpp"

#include <string>
#include <utility>

namespace kivpy {
namespace {

kiv::GraphValue text_array(std::vector<std::string> texts) {
  kiv::GraphArray array;
  array.reserve(texts.size());
  for (std::string& text : texts) array.push_back(kiv::GraphValue::string(std::move(text)));
  return kiv::GraphValue::array(std::move(array));
}

kiv::GraphObject document_head(std::string_view command, std::string_view target) {
  kiv::GraphObject document;
  document.emplace("command", kiv::GraphValue::string(std::string(command)));
  document.emplace("target", kiv::GraphValue::string(std::string(target)));
  return document;
}

kiv::GraphValue plan_object(kiv::service::ExplainResponse plan) {
  // The text must be joined before the steps are moved into their array below, which would leave
  // nothing to join. Steps "a" and "b" give "a", a line feed and "b", with none at the end; no
  // steps give an empty text.
  std::string text;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (i != 0) text.push_back('\n');
    text.append(plan.steps[i]);
  }
  kiv::GraphObject object;
  object.emplace("indexes", text_array(std::move(plan.indexes)));
  object.emplace("kind", kiv::GraphValue::string(std::move(plan.plan_kind)));
  object.emplace("steps", text_array(std::move(plan.steps)));
  object.emplace("text", kiv::GraphValue::string(std::move(text)));
  return kiv::GraphValue::object(std::move(object));
}

}  // namespace

kiv::GraphValue service_plan_to_json(std::string_view command, std::string_view target,
                                     kiv::service::ExplainResponse plan) {
  kiv::GraphObject document = document_head(command, target);
  document.emplace("plan", plan_object(std::move(plan)));
  return kiv::GraphValue::object(std::move(document));
}

kiv::GraphValue service_profile_to_json(std::string_view command, std::string_view target,
                                        kiv::service::ProfileResponse profile) {
  kiv::GraphObject document = document_head(command, target);
  kiv::GraphObject elapsed;
  // The same count appears twice: 1500 gives the display "1500us" and the number 1500.
  elapsed.emplace("display", kiv::GraphValue::string(std::to_string(profile.elapsed_micros) + "us"));
  elapsed.emplace("micros", kiv::GraphValue::unsigned_integer(profile.elapsed_micros));
  document.emplace("elapsed", kiv::GraphValue::object(std::move(elapsed)));
  document.emplace("per_step_metrics", kiv::GraphValue::null());
  // The plan is dereferenced unchecked, so the caller must have made sure that the profile has
  // one.
  document.emplace("plan", plan_object(std::move(*profile.plan)));
  document.emplace("result_rows", kiv::GraphValue::unsigned_integer(profile.row_count));
  return kiv::GraphValue::object(std::move(document));
}

}  // namespace kivpy
