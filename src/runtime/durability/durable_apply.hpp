#pragma once

#include "backend/inmemory/graph_store.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv {

// Applies one durable record to a store and catalog that nothing else can see (the
// working copy of a replay). The record is consumed.
//   RegisterNodeModel / RegisterRelModel: a model whose name the same map already holds
//     is skipped; otherwise it is inserted, which fails when the other map holds the
//     name. A link's end models are not looked up.
//   UpsertNode / UpsertRel: raises the counter above the id (never lowers it; the
//     largest id leaves the counter exhausted rather than wrapping), then stores the
//     record under its id, replacing what was there. Nothing is validated.
//   DeleteNode / DeleteRel: removes the record (a node with its relationships; the
//     relationships that name a node already gone are removed too); a missing id is no
//     error.
// Applying a log twice, the second time over the state the first pass gave, gives that
// state again: every record sets what it names whatever was there (a node deletion sets
// every relationship that names the node to absent), and a registration of a model that
// is already there is skipped. This is what lets a snapshot replace the data file before
// the log beside it is removed.
//   Batch: its elements in order; the first failure is returned at once.
// Only a model registration can fail; the records applied before it stay applied.
Status apply_durable_operation(GraphStore& store, SessionModelCatalog& catalog, DurableOperation op);

}  // namespace kiv
