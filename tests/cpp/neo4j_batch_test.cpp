// The Neo4j batch: its report, its field definitions, the refusal of non-atomic requests
// (no server needed), and runs against the Neo4j test server that scripts/test.sh starts
// (skipped without it), where the Bolt request counters show one BEGIN and one COMMIT or
// ROLLBACK per batch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "backend/neo4j/bolt_connection.hpp"
#include "backend/neo4j/neo4j_backend.hpp"
#include "base/json/json_writer.hpp"
#include "neo4j_test_server.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/neo4j/neo4j_batch.hpp"
#include "runtime/neo4j/neo4j_batch_report.hpp"
#include "test_values.hpp"

namespace kiv {
namespace {

using testing::constraint_text;
using testing::error_of;
using testing::str;

// The compact layout puts no blanks between tokens, so the tests below can compare a whole report,
// or its start and end, with a literal string.
std::string json(const GraphValue& value) { return write_json(value, JsonLayout::Compact); }

// No test passes this text in: an error is recorded with an index and a message, and the report
// adds the recovery text itself. Changing the wording there breaks the exact comparisons here.
constexpr char kRecovery[] = "Inspect the failed operation and current KIV-owned session schema, then retry the batch.";

// ----- the report -----

TEST(Neo4jBatchReport, EmptyReportsInBothModes) {
  // The second argument asks for detail. Without it the report has no "ids" key at all; with it
  // the key is present even when the list is empty.
  EXPECT_EQ(json(build_neo4j_batch_response(new_neo4j_batch_report(0, false))),
            R"({"applied":true,"atomic":true,"counts":{},"errors":[],"operation_count":0})");
  EXPECT_EQ(json(build_neo4j_batch_response(new_neo4j_batch_report(0, true))),
            R"({"applied":true,"atomic":true,"counts":{},"errors":[],"ids":[],"operation_count":0})");
}

// The same records go through both modes, so counts and errors have to come out alike and only
// "ids" may differ. Counts are sorted by kind and then by model, which puts City before Person
// although Person was recorded first, while ids keep the order of recording: 4, 5, 6, 9.
TEST(Neo4jBatchReport, CountsByKindThenModelAndListsIdsInDetail) {
  for (bool detailed : {false, true}) {
    // The 7 is printed as given. Only five operations and one error are recorded below, so
    // operation_count is not worked out from the records.
    Neo4jBatchReport report = new_neo4j_batch_report(7, detailed);
    // An operation without an id is counted (Zed: 1) but gets no entry in "ids".
    record_batch_applied_op(report, {"schema_define_node", "Zed", std::nullopt, std::nullopt});
    record_batch_applied_op(report, {"node_create", "Person", 4, "a"});
    // An entry with an id but no ref leaves the "ref" key out instead of writing null.
    record_batch_applied_op(report, {"node_create", "City", 5, std::nullopt});
    record_batch_applied_op(report, {"node_create", "Person", 6, std::nullopt});
    record_batch_applied_op(report, {"edge_create", "Knows", 9, std::nullopt});
    // One error is enough to turn "applied" to false. The operations counted before it stay in the
    // report, so counts alone do not mean that anything was kept.
    push_batch_error(report, 5, "node_delete requires allow_deletes=true on batch");
    const std::string counts =
        R"("counts":{"edge_create":{"Knows":1},"node_create":{"City":1,"Person":2},"schema_define_node":{"Zed":1}},)";
    const std::string errors = R"("errors":[{"index":5,"message":"node_delete requires allow_deletes=true on batch",)"
                               R"("recovery":")" + std::string(kRecovery) + R"("}],)";
    const std::string ids =
        detailed ? R"("ids":[{"id":4,"model":"Person","op":"node_create","ref":"a"},)"
                   R"({"id":5,"model":"City","op":"node_create"},{"id":6,"model":"Person","op":"node_create"},)"
                   R"({"id":9,"model":"Knows","op":"edge_create"}],)"
                 : "";
    EXPECT_EQ(json(build_neo4j_batch_response(std::move(report))),
              R"({"applied":false,"atomic":true,)" + counts + errors + ids + R"("operation_count":7})");
  }
}

// ----- field definitions -----

TEST(Neo4jBatchFields, TypeNamesIgnoreCaseAndBlanks) {
  // Blanks around a type name and its case do not matter: " STRING " and "BOOL" both match. The
  // last member, the required flag, is carried over unchanged.
  auto fields = batch_field_params_to_fields(
      {{"name", " STRING ", true}, {"age", "Int", false}, {"score", "float", false}, {"ok", "BOOL", false}});
  ASSERT_TRUE(fields) << error_of(fields);
  EXPECT_EQ(*fields, (std::vector<RuntimeField>{{"name", ValueType::String, true},
                                                {"age", ValueType::Int, false},
                                                {"score", ValueType::Float, false},
                                                {"ok", ValueType::Bool, false}}));
  // Conversion stops at the first bad type, so field "b" is reported and "c" is not. The message
  // quotes the type as it was written, with its blanks and capital letter.
  EXPECT_EQ(error_of(batch_field_params_to_fields({{"a", "int", false}, {"b", " Flaot ", false}, {"c", "x", false}})),
            constraint_text("unsupported field type ' Flaot ', expected one of: string, int, float, bool"));
}

// ----- runs -----

// The BEGIN, COMMIT and ROLLBACK requests sent while `run` ran.
struct TxMessages {
  // The zero defaults make TxMessages{} mean "no transaction request was sent". Expected values
  // are written in this order, so {1, 0, 1} is one BEGIN, no COMMIT and one ROLLBACK.
  std::uint64_t begin = 0, commit = 0, rollback = 0;
  friend bool operator==(const TxMessages&, const TxMessages&) = default;
};
// Only the difference between two counter readings is returned, so requests sent earlier in the
// process do not disturb a test.
template <class Run>
TxMessages count_tx_messages(Run run) {
  using bolt::test_only::sent_request_count;
  const TxMessages before{sent_request_count(0x11), sent_request_count(0x12), sent_request_count(0x13)};
  run();
  return {sent_request_count(0x11) - before.begin, sent_request_count(0x12) - before.commit,
          sent_request_count(0x13) - before.rollback};
}

// This leaves `atomic` at its default. The runs below depend on that default being accepted,
// because a request with atomic=false is refused.
SessionBatchParams request(std::vector<SessionBatchOp> ops, bool detailed = false) {
  SessionBatchParams params;
  params.response = detailed ? SessionBatchResponse::Detailed : SessionBatchResponse::Summary;
  params.ops = std::move(ops);
  return params;
}

TEST(Neo4jBatch, RefusesNonAtomicRequestsBeforeAnyContact) {
  auto backend = neo4j_connect("bolt://127.0.0.1:1", "neo4j", "secret");
  ASSERT_TRUE(backend);
  RuntimeSession session = new_runtime_session();
  SessionBatchParams params = request({});
  params.atomic = false;
  Result<Neo4jBatchOutcome> outcome;
  // The outcome is stored outside the lambda so that its error can be examined after the requests
  // are counted. All counts must be zero: the refusal comes before BEGIN.
  EXPECT_EQ(count_tx_messages([&] { outcome = neo4j_session_batch(params, *backend, session); }), TxMessages{});
  EXPECT_EQ(error_of(outcome),
            "operation not supported by backend: Neo4j batch currently requires atomic=true; graph writes are "
            "committed only after every supported operation succeeds");
}

TEST(Neo4jBatch, BeginFailureIsTheCallsError) {
  auto backend = neo4j_connect("bolt://127.0.0.1:1", "neo4j", "secret");
  ASSERT_TRUE(backend);
  RuntimeSession session = new_runtime_session();
  auto outcome =
      neo4j_session_batch(request({SessionBatchDefineNodeParams{"BatchCity", "cid", {}}}), *backend, session);
  // A failed BEGIN is the error of the call itself, with no report, unlike a failed operation,
  // which is listed inside a report. Only the prefix is compared, since the rest describes the
  // connection failure.
  EXPECT_TRUE(error_of(outcome).starts_with("backend error: Neo4j error: ")) << error_of(outcome);
  EXPECT_TRUE(list_node_models(session.catalog).empty());
}

TEST(Neo4jBatch, EmptyBatchBeginsAndCommitsOnce) {
  auto backend = testing::neo4j_test_server();
  if (!backend) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)";
  RuntimeSession session = new_runtime_session();
  Result<Neo4jBatchOutcome> outcome;
  // An empty operation list is no shortcut: the transaction is still opened and committed, once
  // each.
  EXPECT_EQ(count_tx_messages([&] { outcome = neo4j_session_batch(request({}, true), *backend, session); }),
            (TxMessages{1, 1, 0}));
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_TRUE(outcome->durable_operations.empty());
  EXPECT_EQ(json(outcome->report),
            R"({"applied":true,"atomic":true,"counts":{},"errors":[],"ids":[],"operation_count":0})");
}

TEST(Neo4jBatch, CommittedBatchTakesItsSchemaAndReturnsItsRecords) {
  auto backend = testing::neo4j_test_server();
  if (!backend) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)";
  RuntimeSession session = new_runtime_session();
  // Each operation builds on earlier ones. The nodes need the model defined first, and the edge
  // names its ends by the refs "a" and "b", because their database ids are unknown when the list
  // is written.
  const std::vector<SessionBatchOp> ops = {
      SessionBatchDefineNodeParams{"BatchPerson", "pid", {{"name", " STRING ", true}}},
      SessionBatchNodeCreateParams{"BatchPerson", {{"name", str("Ann")}}, "a"},
      SessionBatchNodeCreateParams{"BatchPerson", {{"name", str("Bo")}}, "b"},
      SessionBatchDefineEdgeParams{"BatchKnows", "BatchPerson", "BatchPerson", "kid", {}},
      SessionBatchEdgeCreateParams{"BatchKnows", SessionBatchEndpoint::ref("a"), SessionBatchEndpoint::ref("b"), {}},
  };
  Result<Neo4jBatchOutcome> outcome;
  EXPECT_EQ(count_tx_messages([&] { outcome = neo4j_session_batch(request(ops), *backend, session); }),
            (TxMessages{1, 1, 0}));
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_EQ(json(outcome->report),
            R"({"applied":true,"atomic":true,"counts":{"edge_create":{"BatchKnows":1},"node_create":{"BatchPerson":2},)"
            R"("schema_define_edge":{"BatchKnows":1},"schema_define_node":{"BatchPerson":1}},"errors":[],)"
            R"("operation_count":5})");
  // Five operations give two durable ones: the schema definitions, in batch order. The created
  // nodes and the edge are not among them.
  ASSERT_EQ(outcome->durable_operations.size(), 2u);
  const auto* person = std::get_if<DurableOperation::RegisterNodeModel>(&outcome->durable_operations[0].op);
  const auto* knows = std::get_if<DurableOperation::RegisterRelModel>(&outcome->durable_operations[1].op);
  ASSERT_TRUE(person && knows);
  EXPECT_EQ(person->model.fields, (std::vector<RuntimeField>{{"name", ValueType::String, true}}));
  EXPECT_EQ(knows->model.name, "BatchKnows");
  ASSERT_NE(find_node_model(session.catalog, "BatchPerson"), nullptr);
  EXPECT_EQ(*find_node_model(session.catalog, "BatchPerson"), person->model);
  EXPECT_NE(find_rel_model(session.catalog, "BatchKnows"), nullptr);

  // This query runs after the batch has ended, so finding the row shows that the commit took
  // effect. The pattern also checks that "a" became the start and "b" the end of the relationship.
  auto rows = neo4j_execute_query(
      *backend, "MATCH (:BatchPerson {name: 'Ann'})-[r:BatchKnows]->(:BatchPerson {name: 'Bo'}) RETURN r",
      GraphValue::object({}));
  ASSERT_TRUE(rows) << error_of(rows);
  EXPECT_EQ(rows->size(), 1u);
  // The batch was committed, so its nodes have to be removed by hand. Left behind, they would give
  // the query above a second row on the next run against the same server.
  ASSERT_TRUE(neo4j_execute_query(*backend, "MATCH (n:BatchPerson) DETACH DELETE n", GraphValue::object({})));
}

TEST(Neo4jBatch, FailedOperationRollsBackAndKeepsTheSession) {
  auto backend = testing::neo4j_test_server();
  if (!backend) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)";
  RuntimeSession session = new_runtime_session();
  // The second "g" (index 2) is the one that fails. The definition and the first node are counted
  // before it; the operation at index 3 is not counted, because the batch stops at the failure.
  const std::vector<SessionBatchOp> ops = {
      SessionBatchDefineNodeParams{"BatchGone", "gid", {}},
      SessionBatchNodeCreateParams{"BatchGone", {}, "g"},
      SessionBatchNodeCreateParams{"BatchGone", {}, "g"},
      SessionBatchNodeCreateParams{"BatchGone", {}, std::nullopt},
  };
  Result<Neo4jBatchOutcome> outcome;
  EXPECT_EQ(count_tx_messages([&] { outcome = neo4j_session_batch(request(ops, true), *backend, session); }),
            (TxMessages{1, 0, 1}));
  // A failed operation does not make the call fail. The caller gets an outcome and has to look at
  // "applied" in its report.
  ASSERT_TRUE(outcome) << error_of(outcome);
  EXPECT_TRUE(outcome->durable_operations.empty());
  const std::string report = json(outcome->report);
  // Only the start and the end are compared, because the ids between them are chosen by the
  // server.
  EXPECT_TRUE(report.starts_with(R"({"applied":false,"atomic":true,"counts":{"node_create":{"BatchGone":1},)"
                                 R"("schema_define_node":{"BatchGone":1}},"errors":[{"index":2,"message":)"
                                 R"("constraint violation: duplicate batch ref 'g'","recovery":")"))
      << report;
  EXPECT_TRUE(report.ends_with(R"("operation_count":4})")) << report;
  // The definition at index 0 had succeeded inside the batch, yet the session must not know the
  // model once the transaction is rolled back.
  EXPECT_TRUE(list_node_models(session.catalog).empty());
  auto rows = neo4j_execute_query(*backend, "MATCH (n:BatchGone) RETURN n", GraphValue::object({}));
  ASSERT_TRUE(rows) << error_of(rows);
  EXPECT_TRUE(rows->empty());
}

}  // namespace
}  // namespace kiv
