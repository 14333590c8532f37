#pragma once

#include <vector>

#include "base/json/json_source.hpp"

namespace kiv {

// Reads a JSON value already in memory (for instance the batch arguments built from
// Python values) as a JsonSource. Objects are visited in ascending byte order of their
// names; errors carry no position. The value must outlive the source.
//
// Where the text reader refuses by syntax, this source refuses by value:
// - an enumeration that is neither a string nor an object is "invalid type: <found>,
//   expected string or map"; an object with other than one member is "invalid value:
//   map, expected map with a single key";
// - an array with elements left when it is closed is an invalid-length error, worded by
//   ExtraElements.
class GraphValueSource final : public JsonSource {
 public:
  enum class ExtraElements {
    // "invalid length <len>, expected fewer elements in array", <len> the array's length
    FewerElementsInArray,
    // "invalid length <len>, expected <read> elements in sequence", <read> the elements
    // read ("1 element in sequence" for one)
    ElementsInSequence,
  };

  explicit GraphValueSource(const GraphValue& value, ExtraElements extra = ExtraElements::FewerElementsInArray);

  JsonResult<JsonKind> peek_kind() override;
  JsonStatus read_null() override;
  JsonResult<bool> read_bool() override;
  JsonResult<GraphValue> read_number() override;
  JsonResult<std::string> read_string() override;
  JsonStatus begin_array() override;
  JsonResult<bool> next_element() override;
  JsonStatus end_array() override;
  JsonStatus begin_object() override;
  JsonResult<std::optional<std::string>> next_key() override;
  JsonResult<std::optional<std::int64_t>> next_i64_key() override;
  JsonStatus end_object() override;
  JsonStatus skip_value() override;
  JsonResult<GraphValue> read_value() override;
  JsonResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override;
  JsonReadError error(std::string message) const override;
  JsonReadError invalid_type(std::string_view expected) override;

 private:
  struct Frame {
    const GraphArray* array = nullptr;
    std::size_t index = 0;
    const GraphObject* object = nullptr;
    GraphObject::const_iterator member;
  };

  JsonResult<const GraphValue*> take();

  const GraphValue* next_;
  std::vector<Frame> frames_;
  ExtraElements extra_;
};

}  // namespace kiv
