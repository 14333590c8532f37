/*
 * Checks run_session_batch through its report, its persist flag, its durable operations and the
 * session it leaves behind. Small helpers build the operations and take reports apart, so a test
 * reads as a list of operations and the errors expected by index. Sessions are made fresh, hence
 * ids count up from 1 and are written as plain numbers. An atomic batch stops at its first failure
 * and puts store, catalog and ids back, while a non-atomic one goes on with the next operation.
 */
#include "runtime/batch/batch_executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "backend/inmemory/store_checks.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "base/json/json_writer.hpp"
#include "runtime/batch/batch_report.hpp"
#include "runtime/dispatch/session_dispatch.hpp"
#include "runtime/session/edge_writes.hpp"
#include "runtime/session/node_writes.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

using Op = SessionBatchOp;

SessionBatchParams batch(std::vector<Op> ops, bool atomic = true, bool allow_deletes = false,
                         SessionBatchResponse response = SessionBatchResponse::Summary) {
  return SessionBatchParams{atomic, allow_deletes, response, std::move(ops)};
}

Op create(std::string model, GraphObject props, std::optional<std::string> ref = std::nullopt) {
  return SessionBatchNodeCreateParams{std::move(model), std::move(props), std::move(ref)};
}

Op person(std::string name, std::optional<std::string> ref = std::nullopt) {
  return create("Person", {{"name", str(std::move(name))}}, std::move(ref));
}

Op knows(SessionBatchEndpoint from, SessionBatchEndpoint to) {
  return SessionBatchEdgeCreateParams{"Knows", std::move(from), std::move(to), {}};
}

// One entry of a detailed report's ids.
GraphValue id_entry(std::int64_t id, std::string model, std::string op, std::optional<std::string> ref = {}) {
  GraphObject entry{{"id", num(id)}, {"model", str(std::move(model))}, {"op", str(std::move(op))}};
  if (ref) entry.emplace("ref", str(std::move(*ref)));
  return GraphValue::object(std::move(entry));
}

// The reference points into the outcome's report, so the outcome has to outlive it.
const GraphObject& report_of(const BatchOutcome& outcome) { return outcome.report.as_object(); }

bool applied(const BatchOutcome& outcome) { return report_of(outcome).at("applied").as_bool(); }

// The errors of the report as (index, message) pairs.
std::vector<std::pair<std::uint64_t, std::string>> errors_of(const BatchOutcome& outcome) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const GraphValue& entry : report_of(outcome).at("errors").as_array()) {
    const GraphObject& e = entry.as_object();
    // Checked here so that each test reading errors also checks the recovery hint that comes with
    // them.
    EXPECT_EQ(e.at("recovery").as_string(), kBatchRecoveryHint);
    out.emplace_back(e.at("index").as_u64(), e.at("message").as_string());
  }
  return out;
}

GraphValue counts(std::vector<std::tuple<std::string, std::string, std::uint64_t>> entries) {
  GraphObject out;
  for (auto& [op, model, n] : entries) {
    // emplace leaves an operation that is already there alone, so {"edge_create", "Knows", 1} and
    // {"edge_create", "Lives", 2} end in one edge_create object with two members.
    auto [slot, _] = out.emplace(op, GraphValue::object({}));
    slot->second.as_object().emplace(model, GraphValue::unsigned_integer(n));
  }
  return GraphValue::object(std::move(out));
}

}  // namespace

TEST(BatchExecutor, EmptyBatchIsAppliedAndPersistsNothing) {
  for (bool atomic : {true, false}) {
    RuntimeSession session = sample_session();
    BatchOutcome outcome = run_session_batch(batch({}, atomic), session);
    // No operation failed, so the batch counts as applied and asks to be persisted, though there
    // is no durable record to write.
    EXPECT_TRUE(outcome.persist);
    EXPECT_TRUE(outcome.durable_operations.empty());
    GraphObject expected{{"applied", GraphValue::boolean(true)},
                         {"atomic", GraphValue::boolean(atomic)},
                         {"counts", GraphValue::object({})},
                         {"errors", GraphValue::array({})},
                         {"operation_count", num(0)}};
    // The whole object is compared, which also shows that a summary report has no ids member.
    EXPECT_EQ(report_of(outcome), expected);
  }
}

TEST(BatchExecutor, AtomicAbortRestoresStoreCatalogAndIds) {
  RuntimeSession session = sample_session();
  // Takes node id 1. Inside the batch ann gets 2 and the Knows relationship runs from 2 to 1,
  // until "Nope" fails at index 3 and all of it is undone.
  put_node(session, {"Person"}, {{"name", str("old")}});
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog_before = session.catalog;

  SessionBatchParams params =
      batch({SessionBatchDefineNodeParams{"Tag", "tid", {{"label", "string", true}}}, person("ann", "a"),
             knows(SessionBatchEndpoint::ref("a"), SessionBatchEndpoint::id(1)), create("Nope", {}), person("never")});
  BatchOutcome outcome = run_session_batch(std::move(params), session);

  EXPECT_FALSE(applied(outcome));
  EXPECT_FALSE(outcome.persist);
  EXPECT_TRUE(outcome.durable_operations.empty());
  EXPECT_EQ(errors_of(outcome), (std::vector<std::pair<std::uint64_t, std::string>>{{3, "not found"}}));
  // The operations before the failure stay counted; the one after it never ran.
  EXPECT_EQ(report_of(outcome).at("counts"), counts({{"edge_create", "Knows", 1},
                                                     {"node_create", "Person", 1},
                                                     {"schema_define_node", "Tag", 1}}));
  // Counts the operations passed in, not those run: four were tried and the fifth was not.
  EXPECT_EQ(report_of(outcome).at("operation_count"), num(5));

  expect_same_store(store_of(session), before);
  EXPECT_EQ(session.catalog, catalog_before);
  auto next = runtime_node_create(session, "Person", {{"name", str("new")}});
  ASSERT_TRUE(next);
  // The aborted ann had id 2, so handing out 2 again shows that the id counter was put back.
  EXPECT_EQ(next->value.id, 2);
}

TEST(BatchExecutor, NonAtomicKeepsSuccessesAndReportsEveryFailure) {
  RuntimeSession session = sample_session();
  // Operation 1 names an unknown model and 3 lacks the required name; bob at index 2 is still
  // created because the batch is not atomic.
  BatchOutcome outcome =
      run_session_batch(batch({person("ann"), create("Nope", {}), person("bob"), create("Person", {})}, false),
                        session);
  EXPECT_FALSE(applied(outcome));
  EXPECT_TRUE(outcome.persist);
  EXPECT_EQ(errors_of(outcome), (std::vector<std::pair<std::uint64_t, std::string>>{
                                    {1, "not found"}, {3, "constraint violation: missing required field 'name'"}}));
  const GraphStore store = store_of(session);
  ASSERT_EQ(store.nodes().size(), 2u);
  // Two effects are packed into one Batch record, in operation order. The failed creates leave no
  // trace in it or in the ids: ann is 1 and bob 2.
  ASSERT_EQ(outcome.durable_operations.size(), 1u);
  const auto& records = std::get<DurableOperation::Batch>(outcome.durable_operations[0].op).ops;
  EXPECT_EQ(records, (std::vector<DurableOperation>{DurableOperation::UpsertNode{store.nodes().at(1)},
                                                    DurableOperation::UpsertNode{store.nodes().at(2)}}));
}

TEST(BatchExecutor, DurableRecordsAndPersistFlag) {
  {
    // Exactly one operation took effect: its own record, not a Batch record.
    RuntimeSession session = sample_session();
    BatchOutcome outcome = run_session_batch(batch({create("Nope", {}), person("ann")}, false), session);
    EXPECT_TRUE(outcome.persist);
    ASSERT_EQ(outcome.durable_operations.size(), 1u);
    EXPECT_EQ(outcome.durable_operations[0],
              DurableOperation{DurableOperation::UpsertNode{store_of(session).nodes().at(1)}});
  }
  {
    // Every operation failed: nothing to persist.
    RuntimeSession session = sample_session();
    BatchOutcome outcome = run_session_batch(batch({create("Nope", {}), create("Person", {})}, false), session);
    // Unlike the empty batch, which persists with no records, a batch whose operations all failed
    // reports persist as false.
    EXPECT_FALSE(outcome.persist);
    EXPECT_TRUE(outcome.durable_operations.empty());
    EXPECT_EQ(errors_of(outcome).size(), 2u);
  }
}

TEST(BatchExecutor, DeletionGuardRefusesWithoutRunningOrPrefix) {
  RuntimeSession session = sample_session();
  const StoredNode ann = put_node(session, {"Person"}, {{"name", str("ann")}});
  const StoredNode bob = put_node(session, {"Person"}, {{"name", str("bob")}});
  const StoredRel rel = put_rel(session, "Knows", ann.id, bob.id);
  const GraphStore before = store_of(session);
  // The first delete names an unknown model yet is expected to get the guard's message rather than
  // "not found": the guard speaks before the model is looked up. Being non-atomic, the batch
  // reports all three refusals.
  BatchOutcome outcome = run_session_batch(batch({SessionBatchNodeDeleteParams{"Nope", 1},
                                                  SessionBatchEdgeDeleteParams{"Knows", rel.id},
                                                  SessionBatchNodeDeleteParams{"Person", ann.id}},
                                                 false),
                                           session);
  EXPECT_EQ(errors_of(outcome), (std::vector<std::pair<std::uint64_t, std::string>>{
                                    {0, "node_delete requires allow_deletes=true on kiv_batch"},
                                    {1, "edge_delete requires allow_deletes=true on kiv_batch"},
                                    {2, "node_delete requires allow_deletes=true on kiv_batch"}}));
  expect_same_store(store_of(session), before);

  // Allowed, the deletes run and report the model name and id as passed.
  BatchOutcome allowed = run_session_batch(
      batch({SessionBatchEdgeDeleteParams{"Knows", rel.id}, SessionBatchNodeDeleteParams{"Person", ann.id}}, true,
            true, SessionBatchResponse::Detailed),
      session);
  EXPECT_TRUE(applied(allowed));
  // Entries follow operation order. The relationship is deleted before its node, so its own delete
  // still finds it.
  EXPECT_EQ(report_of(allowed).at("ids"),
            GraphValue::array({id_entry(rel.id, "Knows", "edge_delete"), id_entry(ann.id, "Person", "node_delete")}));
  EXPECT_EQ(store_of(session).nodes().size(), 1u);
  EXPECT_TRUE(store_of(session).rels().empty());
}

TEST(BatchExecutor, RefsResolveOnlyWhenNamedEarlierAndOnce) {
  RuntimeSession session = sample_session();
  // Of the nine operations only 0, 2 and 4 work. ann becomes node 1 as "a", cy becomes node 2 as
  // "A" since refs are case-sensitive, and operation 4 links 1 to 2. The create at index 3 fails,
  // so its ref "gone" is never set and index 5 is refused.
  BatchOutcome outcome = run_session_batch(
      batch({person("ann", "a"), person("bob", "a"), person("cy", "A"), create("Nope", {}, "gone"),
             knows(SessionBatchEndpoint::ref("a"), SessionBatchEndpoint::ref("A")),
             knows(SessionBatchEndpoint::ref("gone"), SessionBatchEndpoint::id(1)),
             knows(SessionBatchEndpoint::ref("x"), SessionBatchEndpoint::ref("y")),
             knows(SessionBatchEndpoint::id(1), SessionBatchEndpoint::ref("y")),
             knows(SessionBatchEndpoint::id(1), SessionBatchEndpoint::id(99))},
            false),
      session);
  // Plain ids reach the edge create, whose own check speaks.
  auto direct = runtime_edge_create(session, "Knows", 1, 99, {});
  ASSERT_FALSE(direct);
  // The from end is resolved before the to end: with both refs unknown at index 6 only 'x' is
  // named, while index 7 has a plain from id and so reaches 'y'. Index 8 uses no refs and gives
  // the same text as the direct create.
  EXPECT_EQ(errors_of(outcome), (std::vector<std::pair<std::uint64_t, std::string>>{
                                    {1, "constraint violation: duplicate batch ref 'a'"},
                                    {3, "not found"},
                                    {5, "constraint violation: from ref 'gone' was not created earlier in this batch"},
                                    {6, "constraint violation: from ref 'x' was not created earlier in this batch"},
                                    {7, "constraint violation: to ref 'y' was not created earlier in this batch"},
                                    {8, direct.error().display()}}));
  // The duplicate created nothing; ref a still names ann (1), ref A names cy (2).
  const GraphStore store = store_of(session);
  EXPECT_EQ(store.nodes().size(), 2u);
  ASSERT_EQ(store.rels().size(), 1u);
  EXPECT_EQ(store.rels().begin()->second.from, 1);
  EXPECT_EQ(store.rels().begin()->second.to, 2);
}

TEST(BatchExecutor, FieldTypesAreTheExactLowerCaseWords) {
  auto converted = convert_batch_field_params(
      {{"s", "string", true}, {"i", "int", false}, {"f", "float", false}, {"b", "bool", true}});
  ASSERT_TRUE(converted);
  ASSERT_EQ(converted->size(), 4u);
  EXPECT_EQ((*converted)[1].value_type, ValueType::Int);
  EXPECT_EQ((*converted)[3].value_type, ValueType::Bool);
  EXPECT_TRUE((*converted)[3].required);
  EXPECT_TRUE(convert_batch_field_params({}).has_value());
  // Near misses in case, spacing and length: words are neither trimmed nor folded to lower case
  // before the comparison.
  for (const char* type : {"Int", " int", "integer", "", "String"}) {
    // "y" has a bad type too, but the first bad field in order decides the message.
    auto refused = convert_batch_field_params({{"ok", "int", false}, {"x", type, false}, {"y", "Bogus", false}});
    EXPECT_EQ(error_of(refused), constraint_text("unsupported field type '" + std::string(type) +
                                                 "', expected one of: string, int, float, bool"));
  }

  // A bad type is reported before a bad name; with a good type the define's naming rule speaks.
  RuntimeSession session = new_runtime_session();
  // A direct define with the same bad name supplies the expected text, so the test does not fix
  // the wording of the naming rule.
  auto naming = define_node_model(session.catalog, {"bad", "bid", {}});
  ASSERT_FALSE(naming);
  BatchOutcome outcome =
      run_session_batch(batch({SessionBatchDefineNodeParams{"bad", "bid", {{"n", "Int", false}}},
                               SessionBatchDefineNodeParams{"bad", "bid", {{"n", "int", false}}},
                               SessionBatchDefineEdgeParams{"L", "A", "B", "lid", {{"n", "text", false}}}},
                              false),
                        session);
  // Operation 0 has a bad type and a bad name and reports the type; operation 1 differs only in
  // its good type and gets the naming error. Operation 2 names A and B, which this session has not
  // defined, and still its field type is what it reports.
  EXPECT_EQ(errors_of(outcome),
            (std::vector<std::pair<std::uint64_t, std::string>>{
                {0, constraint_text("unsupported field type 'Int', expected one of: string, int, float, bool")},
                {1, naming.error().display()},
                {2, constraint_text("unsupported field type 'text', expected one of: string, int, float, bool")}}));
  EXPECT_TRUE(session.catalog.node_models().empty());
}

TEST(BatchExecutor, LaterOperationsSeeEarlierOnes) {
  // Starts without the sample models, so the creates, updates and refs below can work only if the
  // defines and creates before them have taken effect.
  RuntimeSession session = new_runtime_session();
  BatchOutcome outcome = run_session_batch(
      batch({SessionBatchDefineNodeParams{"City", "cid", {{"name", "string", true}}},
             SessionBatchDefineNodeParams{"Person", "pid", {{"name", "string", true}}},
             SessionBatchDefineEdgeParams{"Lives", "Person", "City", "lid", {{"since", "int", false}}},
             create("City", {{"name", str("Oslo")}}, "oslo"), create("Person", {{"name", str("ann")}}, "ann"),
             SessionBatchEdgeCreateParams{"Lives", SessionBatchEndpoint::ref("ann"), SessionBatchEndpoint::ref("oslo"),
                                          {{"since", num(2020)}}},
             SessionBatchNodeUpdateParams{"City", 1, {{"name", str("Bergen")}}},
             SessionBatchEdgeUpdateParams{"Lives", 1, {{"since", num(2021)}}}},
            true, false, SessionBatchResponse::Detailed),
      session);
  ASSERT_TRUE(applied(outcome)) << write_json(outcome.report, JsonLayout::Compact);
  EXPECT_TRUE(outcome.persist);
  // The three defines add no entry, and ref appears only on the creates that set one. Nodes and
  // relationships are numbered separately: Oslo is node 1, ann node 2, and the Lives relationship
  // is 1 as well.
  EXPECT_EQ(report_of(outcome).at("ids"),
            GraphValue::array({id_entry(1, "City", "node_create", "oslo"), id_entry(2, "Person", "node_create", "ann"),
                               id_entry(1, "Lives", "edge_create"), id_entry(1, "City", "node_update"),
                               id_entry(1, "Lives", "edge_update")}));
  const GraphStore store = store_of(session);
  EXPECT_EQ(store.nodes().at(1).props.at("name"), str("Bergen"));
  EXPECT_EQ(store.rels().at(1).props.at("since"), num(2021));
  ASSERT_EQ(outcome.durable_operations.size(), 1u);
  const auto& records = std::get<DurableOperation::Batch>(outcome.durable_operations[0].op).ops;
  // Each of the eight operations yields a record at its own index: 0 to 2 register models, 3 and 4
  // store the nodes, 5 the relationship, and 6 and 7 the updates.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0], DurableOperation{DurableOperation::RegisterNodeModel{session.catalog.node_models().at("City")}});
  EXPECT_EQ(records[2], DurableOperation{DurableOperation::RegisterRelModel{session.catalog.rel_models().at("Lives")}});
  // An update is logged as an UpsertRel of the whole stored relationship, here with since at 2021.
  EXPECT_EQ(records[7], DurableOperation{DurableOperation::UpsertRel{store.rels().at(1)}});
}

TEST(BatchExecutor, DispatcherHandsBatchesToTheExecutor) {
  RuntimeSession session = sample_session();
  // A batch with failures is still a successful dispatch; the errors stay in the report. Here
  // operation 0 names an unknown model and operation 1 is a delete without allow_deletes.
  auto reply = dispatch_session_request(
      session, SessionRequest::Batch{batch({create("Nope", {}), SessionBatchNodeDeleteParams{"Person", 1}}, false)});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_TRUE(reply->durable_operations.empty());
  const auto& body = std::get<SessionReplyBody::Batch>(reply->body.body);
  EXPECT_FALSE(body.persist);
  EXPECT_EQ(body.report.as_object().at("errors").as_array().size(), 2u);

  auto created = dispatch_session_request(session, SessionRequest::Batch{batch({person("ann")})});
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::get<SessionReplyBody::Batch>(created->body.body).persist);
  EXPECT_EQ(created->durable_operations,
            (std::vector<DurableOperation>{DurableOperation::UpsertNode{store_of(session).nodes().at(1)}}));
}

TEST(BatchExecutor, AtomicAbortAtEveryPointPutsBackExactlyWhatTheBatchChanged) {
  // A session with nodes, relationships of both models and built property indexes, or
  // one as after a load, whose property indexes wait for their first seek. The batch
  // updates, deletes (a node with its relationships), creates, defines and links, and
  // fails after its first k operations, for every k.
  const std::vector<Op> writes = {
      SessionBatchNodeUpdateParams{"Person", 1, {{"name", str("anna")}, {"age", num(31)}}},
      SessionBatchEdgeDeleteParams{"Knows", 3},
      SessionBatchNodeDeleteParams{"Person", 2},
      person("dan", "d"),
      knows(SessionBatchEndpoint::ref("d"), SessionBatchEndpoint::id(1)),
      SessionBatchEdgeUpdateParams{"Lives", 1, {{"since", num(1999)}, {"note", str("moved")}}},
      SessionBatchDefineNodeParams{"Tag", "tid", {{"label", "string", true}}},
      create("Tag", {{"label", str("x")}}),
      SessionBatchNodeDeleteParams{"City", 4},
      SessionBatchNodeUpdateParams{"Person", 3, {{"name", str("cy2")}}},
  };
  for (const bool loaded : {false, true}) {
    // With ten writes, k runs from 0, where the batch fails at once, to 10, where all of them must
    // be undone: eleven aborts for each of the two kinds of session.
    for (std::size_t k = 0; k <= writes.size(); ++k) {
      RuntimeSession session = sample_session();
      // Nodes get ids 1 to 4 and so do the relationships below, in order, which the writes above
      // rely on. Deleting Knows 3 removes the link from bob to cy, deleting Person 2 then takes
      // relationships 2 and 4 with it, and deleting City 4 takes Lives 1. Inside the batch dan
      // becomes node 5 and the Tag node 6.
      put_node(session, {"Person"}, {{"name", str("ann")}, {"age", num(30)}});
      put_node(session, {"Person"}, {{"name", str("bob")}});
      put_node(session, {"Person"}, {{"name", str("cy")}});
      put_node(session, {"City"}, {{"name", str("Oslo")}});
      put_rel(session, "Lives", 1, 4, {{"since", num(2001)}});
      put_rel(session, "Knows", 1, 2);
      put_rel(session, "Knows", 2, 3);
      put_rel(session, "Lives", 2, 4);
      if (loaded) {
        // This is a copy, so the rebuilt indexes take effect only once it replaces the shared
        // store.
        GraphStore store = store_of(session);
        rebuild_store_indexes(store);
        replace_shared_store(session.backend, std::move(store));
      }
      const GraphStore before = store_of(session);
      const SessionModelCatalog catalog_before = session.catalog;

      std::vector<Op> ops(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(k));
      // Sits at index k and fails there, which gives the expected error its index; "never" behind
      // it must not run.
      ops.push_back(create("Nope", {}));
      ops.push_back(person("never"));
      BatchOutcome outcome = run_session_batch(batch(std::move(ops), true, true), session);
      const std::string where = (loaded ? "loaded, " : "") + std::to_string(k) + " operations";
      ASSERT_FALSE(applied(outcome)) << where;
      EXPECT_EQ(errors_of(outcome), (std::vector<std::pair<std::uint64_t, std::string>>{{k, "not found"}})) << where;
      EXPECT_TRUE(outcome.durable_operations.empty()) << where;

      const GraphStore after = store_of(session);
      expect_same_store(after, before);
      EXPECT_EQ(store_invariant_violation(after), "") << where;
      EXPECT_FALSE(after.undo_log().is_open()) << where;
      EXPECT_EQ(session.catalog, catalog_before) << where;
      // Every property seek answers as a rebuild of the restored records would.
      GraphStore rebuilt = clone_graph_store(after);
      rebuild_store_indexes(rebuilt);
      GraphStore restored = clone_graph_store(after);
      // "anna" and "cy2" exist only inside the batch and must find nothing now, while "ann",
      // "bob", "cy" and "Oslo" must be found again. Seeking in two clones leaves the compared
      // snapshot as it was.
      for (const char* label : {"Person", "City"}) {
        for (const GraphValue& value : {str("ann"), str("anna"), str("bob"), str("cy"), str("cy2"), str("Oslo")}) {
          EXPECT_EQ(label_property_seek_ids(restored, label, "name", value),
                    label_property_seek_ids(rebuilt, label, "name", value))
              << where;
        }
      }
      // The ids handed out inside the batch are handed out again.
      auto next = runtime_node_create(session, "Person", {{"name", str("new")}});
      ASSERT_TRUE(next) << where;
      // Four nodes stood before the batch, so 5 comes next, even where the undone batch had given
      // 5 to dan and 6 to the Tag node.
      EXPECT_EQ(next->value.id, 5) << where;
      auto edge = runtime_edge_create(session, "Knows", 5, 1, {});
      ASSERT_TRUE(edge) << where;
      // Relationship ids go back as well: four were there, and the batch's own Knows had taken 5
      // in the longer runs.
      EXPECT_EQ(edge->value.id, 5) << where;
    }
  }
}

TEST(BatchExecutor, AtomicRunKeepsItsChangesAndLogsNothingAfterward) {
  RuntimeSession session = sample_session();
  // Both operations succeed, so nothing is restored and the undo log has to be closed by the
  // normal end of the run.
  BatchOutcome outcome = run_session_batch(batch({person("ann"), person("bob")}), session);
  ASSERT_TRUE(applied(outcome));
  // The log closed with the run: later writes are not kept for an undo.
  ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("cy")}}));
  const GraphStore store = store_of(session);
  EXPECT_EQ(store.nodes().size(), 3u);
  EXPECT_EQ(store.next_node_id(), 4);
  EXPECT_FALSE(store.undo_log().is_open());
  // Asked of the shared store under its lock, so the count is that of the live log and does not
  // rest on what a copy carries over.
  EXPECT_EQ(session.backend.shared_store->with_lock([](GraphStore& s) { return s.undo_log().size(); }), 0u);
}
