/*
 * Turns a DurableOperation into compact JSON and back, the form in which the append log keeps its
 * records. A record is an object with one key, the variant's name, whose value is an object with
 * one field. Both directions work from the variant's position: the writer takes it from the
 * std::variant, the reader finds it by looking the name up, and the tables here are indexed by it.
 * A batch holds whole records in its list, so writing and reading both recurse.
 */
#include "runtime/durability/durable_operation_json.hpp"

#include <array>

#include "backend/persisted/stored_record_json.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"
#include "runtime/catalog/model_json.hpp"

namespace kiv {
namespace {

using Op = DurableOperation;

// Variant names and field names in the order of the record's alternatives.
constexpr std::array<std::string_view, 7> kVariantNames = {
    "RegisterNodeModel", "RegisterRelModel", "UpsertNode", "DeleteNode", "UpsertRel", "DeleteRel", "Batch",
};
// Paired by index with kVariantNames: position 3 gives "DeleteNode" and "id", so deleting node 7
// is written as {"DeleteNode":{"id":7}}.
constexpr std::array<std::string_view, 7> kFieldNames = {"model", "model", "node", "id", "rel", "id", "ops"};

constexpr JsonFieldSpec kModelField[] = {{"model"}};
constexpr JsonFieldSpec kNodeField[] = {{"node"}};
constexpr JsonFieldSpec kIdField[] = {{"id"}};
constexpr JsonFieldSpec kRelField[] = {{"rel"}};
constexpr JsonFieldSpec kOpsField[] = {{"ops"}};
// Indexed by the same position as the name tables, so an entry moved here alone would have a
// record's body read against another variant's field.
constexpr JsonRecordShape kBodyShapes[] = {
    {"struct variant DurableOperation::RegisterNodeModel", kModelField},
    {"struct variant DurableOperation::RegisterRelModel", kModelField},
    {"struct variant DurableOperation::UpsertNode", kNodeField},
    {"struct variant DurableOperation::DeleteNode", kIdField},
    {"struct variant DurableOperation::UpsertRel", kRelField},
    {"struct variant DurableOperation::DeleteRel", kIdField},
    {"struct variant DurableOperation::Batch", kOpsField},
};

// ----- writing -----

void write_operation(JsonWriter& w, const Op& op) {
  // The names come from this index but the body below from the alternative's type. Reordering the
  // alternatives without the tables would still compile and put a body under the wrong name.
  const std::size_t kind = op.op.index();
  w.begin_object();
  w.key(kVariantNames[kind]);
  w.begin_object();
  w.key(kFieldNames[kind]);
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, Op::RegisterNodeModel>) {
          write_node_model_json(w, body.model);
        } else if constexpr (std::is_same_v<T, Op::RegisterRelModel>) {
          write_rel_model_json(w, body.model);
        } else if constexpr (std::is_same_v<T, Op::UpsertNode>) {
          write_stored_node_json(w, body.node);
        } else if constexpr (std::is_same_v<T, Op::UpsertRel>) {
          write_stored_rel_json(w, body.rel);
        } else if constexpr (std::is_same_v<T, Op::DeleteNode> || std::is_same_v<T, Op::DeleteRel>) {
          w.i64(body.id);
        } else {
          // Only Batch is left here. Each element is a full record with its own name, as in
          // {"Batch":{"ops":[{"DeleteRel":{"id":4}}]}}; an empty batch gives an empty list.
          w.begin_array();
          for (const auto& element : body.ops) write_operation(w, element);
          w.end_array();
        }
      },
      op.op);
  w.end_object();
  w.end_object();
}

// ----- reading -----

// Reads the variant's one field into `op`.
JsonStatus read_body_field(JsonSource& src, std::size_t kind, Op& op) {
  // The case numbers are positions in kVariantNames and must change with it. In each case `op` is
  // assigned only after its value has been read without error.
  switch (kind) {
    case 0: {
      auto model = read_node_model_json(src);
      if (!model) return std::unexpected(std::move(model.error()));
      op = Op::RegisterNodeModel{std::move(*model)};
      return {};
    }
    case 1: {
      auto model = read_rel_model_json(src);
      if (!model) return std::unexpected(std::move(model.error()));
      op = Op::RegisterRelModel{std::move(*model)};
      return {};
    }
    case 2: {
      auto node = read_stored_node_json(src);
      if (!node) return std::unexpected(std::move(node.error()));
      op = Op::UpsertNode{std::move(*node)};
      return {};
    }
    case 3:
    case 5: {
      auto id = read_json_i64(src);
      if (!id) return std::unexpected(std::move(id.error()));
      if (kind == 3)
        op = Op::DeleteNode{*id};
      else
        op = Op::DeleteRel{*id};
      return {};
    }
    case 4: {
      auto rel = read_stored_rel_json(src);
      if (!rel) return std::unexpected(std::move(rel.error()));
      op = Op::UpsertRel{std::move(*rel)};
      return {};
    }
    // Position 6, Batch: the caller has already turned away names that are not in the table.
    default: {
      // Each nested record opens three levels (record, body, list), so the reader's
      // depth limit bounds this recursion.
      auto ops = read_json_list<Op>(src, read_durable_operation_json);
      if (!ops) return std::unexpected(std::move(ops.error()));
      op = Op::Batch{std::move(*ops)};
      return {};
    }
  }
}

}  // namespace

// Keeps what `out` already holds and adds the record after it. No line feed is written;
// append_durable_log_record adds it.
void write_durable_operation_json(const DurableOperation& op, std::string& out) {
  JsonWriter w(JsonLayout::Compact);
  write_operation(w, op);
  if (out.empty())
    out = w.take();
  else
    out += w.text();
}

JsonResult<DurableOperation> read_durable_operation_json(JsonSource& src) {
  if (auto open = src.begin_object(); !open) return std::unexpected(std::move(open.error()));
  auto key = src.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // An empty object, {}, ends up here: it has no key to name a variant.
  if (!*key) return std::unexpected(src.error("invalid type: unit, expected a DurableOperation variant"));
  // One past the last position, 7, stands for a name not found.
  std::size_t kind = kVariantNames.size();
  for (std::size_t i = 0; i < kVariantNames.size(); ++i)
    if (**key == kVariantNames[i]) kind = i;
  if (kind == kVariantNames.size())
    return std::unexpected(src.error(unknown_variant_message(**key, kVariantNames)));

  DurableOperation op;
  // The field's index is ignored because each shape has a single field; `kind` alone decides how
  // the value is read.
  auto body = read_json_record(src, kBodyShapes[kind], [&](JsonSource& s, std::size_t) -> JsonStatus {
    return read_body_field(s, kind, op);
  });
  if (!body) return std::unexpected(std::move(body.error()));

  // Asking for another key also finds the object's end. A record such as
  // {"DeleteNode":{"id":1},"DeleteRel":{"id":2}} fails at its second key, so one line cannot carry
  // two operations outside a batch.
  auto next = src.next_key();
  if (!next) return std::unexpected(std::move(next.error()));
  if (*next) return std::unexpected(src.error("invalid length 2, expected map containing 1 entry"));
  if (auto close = src.end_object(); !close) return std::unexpected(std::move(close.error()));
  return op;
}

// read_durable_log passes the line without its line feed and replaces an error from here with its
// own message.
JsonResult<DurableOperation> parse_durable_operation_line(std::string_view line) {
  return read_json_text(line, read_durable_operation_json);
}

}  // namespace kiv
