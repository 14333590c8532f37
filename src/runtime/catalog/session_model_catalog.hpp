#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The node models and links one session knows, each map ordered by the bytes of the
// name. Node models and links share one name space; every link's end models were node
// models when it was registered. Copying the catalog deep-copies both maps. The
// transparent comparator lets lookups by string_view skip building a key.
//
// Every state of every catalog has a stamp no other state has had: a catalog takes a
// new one when it is made, copied, moved or assigned, and whenever a map is handed out
// for a change. What is compiled against a catalog (the steps of a traversal, which
// point into its maps) can so be kept and reused while the stamp it was made under is
// still the catalog's. The maps are changed only through the edit accessors, which is
// what keeps the stamp honest.
class SessionModelCatalog {
 public:
  using NodeModelMap = std::map<std::string, RuntimeNodeModel, std::less<>>;
  using RelModelMap = std::map<std::string, RuntimeRelModel, std::less<>>;

  const NodeModelMap& node_models() const { return node_models_; }
  const RelModelMap& rel_models() const { return rel_models_; }

  // A map to change at once; the catalog takes a new stamp first. Take it again for
  // each change rather than keeping it.
  NodeModelMap& edit_node_models() {
    stamp_.renew();
    return node_models_;
  }
  RelModelMap& edit_rel_models() {
    stamp_.renew();
    return rel_models_;
  }

  std::uint64_t stamp() const { return stamp_.value(); }

  // Equal when both maps are; the stamps never are and do not count.
  friend bool operator==(const SessionModelCatalog& a, const SessionModelCatalog& b) {
    return a.node_models_ == b.node_models_ && a.rel_models_ == b.rel_models_;
  }

 private:
  // A value drawn from one process-wide counter, new on every construction, copy, move
  // and assignment (a moved-from catalog takes a new one too: its maps were taken).
  class Stamp {
   public:
    Stamp() : value_(next()) {}
    Stamp(const Stamp&) : value_(next()) {}
    Stamp(Stamp&& other) noexcept : value_(next()) { other.renew(); }
    Stamp& operator=(const Stamp&) {
      renew();
      return *this;
    }
    Stamp& operator=(Stamp&& other) noexcept {
      renew();
      other.renew();
      return *this;
    }
    ~Stamp() = default;
    void renew() { value_ = next(); }
    std::uint64_t value() const { return value_; }

   private:
    static std::uint64_t next() {
      static std::atomic<std::uint64_t> counter{0};
      return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    std::uint64_t value_;
  };

  NodeModelMap node_models_;
  RelModelMap rel_models_;
  Stamp stamp_;
};

// One field of a define request.
struct FieldDefinition {
  std::string name;
  ValueType value_type = ValueType::String;
  bool required = false;
};

// The arguments of a node model define.
struct NodeModelDefinition {
  std::string name;
  std::string id_field;
  std::vector<FieldDefinition> fields;
};

// The arguments of a link define.
struct LinkModelDefinition {
  std::string name;
  std::string from_model;
  std::string to_model;
  std::string id_field;
  std::vector<FieldDefinition> fields;
};

// A defined model together with the durable record that registers it.
struct DefinedNodeModel {
  RuntimeNodeModel model;
  DurableOperation record;
};

struct DefinedLinkModel {
  RuntimeRelModel model;
  DurableOperation record;
};

// Adds a model under its name unless a node model or link already has that name; on
// failure the catalog is unchanged. The link insert does not look at the end models.
Status insert_node_model(SessionModelCatalog& catalog, RuntimeNodeModel model);
Status insert_rel_model(SessionModelCatalog& catalog, RuntimeRelModel model);

// Exact, case-sensitive lookups in one map only; null when absent.
const RuntimeNodeModel* find_node_model(const SessionModelCatalog& catalog, std::string_view name);
const RuntimeRelModel* find_rel_model(const SessionModelCatalog& catalog, std::string_view name);

// Registers a node model built elsewhere.
Status register_node_model(SessionModelCatalog& catalog, RuntimeNodeModel model);
// Registers a link built elsewhere: its start model, then its end model must be node
// models of the catalog; the name is checked for uniqueness last.
Status register_link_model(SessionModelCatalog& catalog, RuntimeRelModel link);

// Every node model (link) in ascending byte order of the name; never null entries.
std::vector<const RuntimeNodeModel*> list_node_models(const SessionModelCatalog& catalog);
std::vector<const RuntimeRelModel*> list_link_models(const SessionModelCatalog& catalog);

const RuntimeNodeModel* get_node_model(const SessionModelCatalog& catalog, std::string_view name);
const RuntimeRelModel* get_link_model(const SessionModelCatalog& catalog, std::string_view name);

// Builds a declared Int64-id model from the definition and registers it; returns it
// with its RegisterNodeModel record. Registers nothing on failure.
Result<DefinedNodeModel> define_node_model(SessionModelCatalog& catalog, NodeModelDefinition definition);
// The same for a link; returns it with its RegisterRelModel record.
Result<DefinedLinkModel> define_link_model(SessionModelCatalog& catalog, LinkModelDefinition definition);

}  // namespace kiv
