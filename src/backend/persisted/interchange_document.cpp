/*
 * Converts an interchange document between its struct, indented JSON text and a GraphValue tree.
 * The write functions walk the struct into a JsonWriter, and the *_value functions take the struct
 * apart by moving its strings and props into the tree. The read functions pull from any
 * JsonSource, so text and values in memory share one reader. Each reader pairs a table of member
 * names with code that picks the target by position in that table. The three directions spell the
 * member names separately, so a renamed or added member has to change in all of them.
 */
#include "backend/persisted/interchange_document.hpp"

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"

namespace kiv {
namespace {

// ----- file form -----

void write_fields(JsonWriter& w, const std::vector<InterchangeField>& fields) {
  // Writes the key as well as the array, so the caller must have the model's object open. A model
  // without fields still gets an empty array, which keeps the member present for the reader.
  w.key("fields");
  w.begin_array();
  for (const InterchangeField& f : fields) {
    w.begin_object();
    w.key("name");
    w.string(f.name);
    w.key("type");
    w.string(f.type);
    w.key("required");
    w.boolean(f.required);
    w.end_object();
  }
  w.end_array();
}

// Like write_fields, this adds one member to an object that the caller has opened and will close.
// Members come out in the iteration order of Props, and a value may itself be an array or an
// object.
void write_props(JsonWriter& w, const Props& props) {
  w.key("props");
  w.begin_object();
  for (const auto& [name, value] : props) {
    w.key(name);
    w.value(value);
  }
  w.end_object();
}

// Writes only a value, in contrast to write_fields and write_props: the caller has to write the
// key first.
void write_schema(JsonWriter& w, const InterchangeSchema& schema) {
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (const InterchangeNodeModel& m : schema.nodes) {
    w.begin_object();
    w.key("name");
    w.string(m.name);
    w.key("id_field");
    w.string(m.id_field);
    w.key("id_type");
    w.string(m.id_type);
    write_fields(w, m.fields);
    w.end_object();
  }
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const InterchangeEdgeModel& m : schema.edges) {
    w.begin_object();
    w.key("name");
    w.string(m.name);
    // In the schema "from" and "to" are strings, while the edges of write_data carry integers
    // under the same two names.
    w.key("from");
    w.string(m.from);
    w.key("to");
    w.string(m.to);
    w.key("id_field");
    w.string(m.id_field);
    w.key("id_type");
    w.string(m.id_type);
    write_fields(w, m.fields);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_data(JsonWriter& w, const InterchangeData& data) {
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (const InterchangeNode& n : data.nodes) {
    w.begin_object();
    w.key("id");
    w.i64(n.id);
    w.key("model");
    w.string(n.model);
    write_props(w, n.props);
    w.end_object();
  }
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const InterchangeEdge& e : data.edges) {
    w.begin_object();
    w.key("id");
    w.i64(e.id);
    w.key("model");
    w.string(e.model);
    w.key("from");
    w.i64(e.from);
    w.key("to");
    w.i64(e.to);
    write_props(w, e.props);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// ----- dictionary form -----

GraphValue text(std::string s) { return GraphValue::string(std::move(s)); }

// Builds an object member by member, moving each value in (a braced list would copy).
class ObjectBuilder {
 public:
  // Returns the builder itself so that calls chain. The value parameter is taken by value and
  // moved on, so a temporary passed in is never copied.
  ObjectBuilder& add(const char* key, GraphValue value) {
    members_.emplace(key, std::move(value));
    return *this;
  }
  // Moves the members out, so it must be the last call on a builder. The result is a value of its
  // own and outlives the temporary builder that the chains below use.
  GraphValue done() { return GraphValue::object(std::move(members_)); }

 private:
  // The order of the add calls does not show in the result: GraphObject is visited in byte order
  // of the names, so "edges" comes before "nodes". The text writer, in contrast, emits members in
  // the order of its calls.
  GraphObject members_;
};

// Takes the vector by value because the loop empties its strings. The caller gives the vector up
// with std::move, and the order of the fields is kept.
GraphValue fields_value(std::vector<InterchangeField> fields) {
  GraphArray out;
  out.reserve(fields.size());
  for (InterchangeField& f : fields)
    out.push_back(ObjectBuilder()
                      .add("name", text(std::move(f.name)))
                      .add("type", text(std::move(f.type)))
                      .add("required", GraphValue::boolean(f.required))
                      .done());
  return GraphValue::array(std::move(out));
}

// The schema and the data share this outer form, an object with the two lists "nodes" and "edges";
// only the entries differ.
GraphValue pair_value(GraphArray nodes, GraphArray edges) {
  return ObjectBuilder()
      .add("nodes", GraphValue::array(std::move(nodes)))
      .add("edges", GraphValue::array(std::move(edges)))
      .done();
}

// Consumes the schema: the strings of each model are moved into the tree one by one, and the
// reserve calls allow exactly one entry per model.
GraphValue schema_value(InterchangeSchema schema) {
  GraphArray nodes;
  nodes.reserve(schema.nodes.size());
  for (InterchangeNodeModel& m : schema.nodes)
    nodes.push_back(ObjectBuilder()
                        .add("name", text(std::move(m.name)))
                        .add("id_field", text(std::move(m.id_field)))
                        .add("id_type", text(std::move(m.id_type)))
                        .add("fields", fields_value(std::move(m.fields)))
                        .done());
  GraphArray edges;
  edges.reserve(schema.edges.size());
  for (InterchangeEdgeModel& m : schema.edges)
    edges.push_back(ObjectBuilder()
                        .add("name", text(std::move(m.name)))
                        .add("from", text(std::move(m.from)))
                        .add("to", text(std::move(m.to)))
                        .add("id_field", text(std::move(m.id_field)))
                        .add("id_type", text(std::move(m.id_type)))
                        .add("fields", fields_value(std::move(m.fields)))
                        .done());
  return pair_value(std::move(nodes), std::move(edges));
}

// Ids are stored as integers, and the props of a node or an edge move over as one whole object,
// whatever values they hold, without a visit to the single members.
GraphValue data_value(InterchangeData data) {
  GraphArray nodes;
  nodes.reserve(data.nodes.size());
  for (InterchangeNode& n : data.nodes)
    nodes.push_back(ObjectBuilder()
                        .add("id", GraphValue::integer(n.id))
                        .add("model", text(std::move(n.model)))
                        .add("props", GraphValue::object(std::move(n.props)))
                        .done());
  GraphArray edges;
  edges.reserve(data.edges.size());
  for (InterchangeEdge& e : data.edges)
    edges.push_back(ObjectBuilder()
                        .add("id", GraphValue::integer(e.id))
                        .add("model", text(std::move(e.model)))
                        .add("from", GraphValue::integer(e.from))
                        .add("to", GraphValue::integer(e.to))
                        .add("props", GraphValue::object(std::move(e.props)))
                        .done());
  return pair_value(std::move(nodes), std::move(edges));
}

// ----- reading -----

template <class Record, class Fill>
JsonResult<Record> read_record(JsonSource& src, const JsonRecordShape& shape, Fill&& fill) {
  // Filled member by member through the callback. It is returned only when the whole record was
  // read, so a caller never sees one left half filled by an error.
  Record record;
  // The index i is the member's position in the shape's name table, not its position in the input.
  // The callback has to read that member's value from s and store it in the record.
  auto status = read_json_record(src, shape, [&](JsonSource& s, std::size_t i) { return fill(s, i, record); });
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

// T comes from the target vector, so the element reader has to produce that type: m.fields goes
// with read_field, d.nodes of the data with read_node.
template <class T, class Read>
JsonStatus read_list(JsonSource& src, std::vector<T>& out, Read&& read) {
  return assign_json(read_json_list<T>(src, read), out);
}

// Props: an object of any JSON values; a repeated name keeps its last value.
JsonStatus read_props(JsonSource& src, Props& out) {
  // Looking at the kind first makes anything but an object fail as a type error that expects "a
  // map". Thus {} gives empty props, while null and [] are refused. The check also guarantees that
  // as_object below is called on an object.
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != JsonKind::Object) return std::unexpected(src.invalid_type("a map"));
  auto value = src.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(value->as_object());
  return {};
}

// The order of names in each table is a contract with the reader that uses it: the position is the
// case number in its switch, and the last name falls to default. In kNodeFields, "id" is 0,
// "model" is 1 and "props" is the default. A name appended to a table needs a new case, or it
// would be read as the old last member.
constexpr JsonFieldSpec kFieldFields[] = {{"name"}, {"type"}, {"required"}};
constexpr JsonRecordShape kFieldShape{"struct InterchangeField", kFieldFields};
constexpr JsonFieldSpec kNodeModelFields[] = {{"name"}, {"id_field"}, {"id_type"}, {"fields"}};
constexpr JsonRecordShape kNodeModelShape{"struct InterchangeNodeModel", kNodeModelFields};
constexpr JsonFieldSpec kEdgeModelFields[] = {{"name"}, {"from"}, {"to"}, {"id_field"}, {"id_type"}, {"fields"}};
constexpr JsonRecordShape kEdgeModelShape{"struct InterchangeEdgeModel", kEdgeModelFields};
constexpr JsonFieldSpec kIdentityFields[] = {{"node"}, {"edge"}};
constexpr JsonRecordShape kIdentityShape{"struct InterchangeIdentity", kIdentityFields};
// Shared by the schema and the data shapes, so a change here affects both read_schema and
// read_data.
constexpr JsonFieldSpec kListPairFields[] = {{"nodes"}, {"edges"}};
constexpr JsonRecordShape kSchemaShape{"struct InterchangeSchema", kListPairFields};
constexpr JsonRecordShape kDataShape{"struct InterchangeData", kListPairFields};
constexpr JsonFieldSpec kNodeFields[] = {{"id"}, {"model"}, {"props"}};
constexpr JsonRecordShape kNodeShape{"struct InterchangeNode", kNodeFields};
constexpr JsonFieldSpec kEdgeFields[] = {{"id"}, {"model"}, {"from"}, {"to"}, {"props"}};
constexpr JsonRecordShape kEdgeShape{"struct InterchangeEdge", kEdgeFields};
constexpr JsonFieldSpec kDocumentFields[] = {{"format"}, {"version"}, {"kind"}, {"identity"}, {"schema"}, {"data"}};
constexpr JsonRecordShape kDocumentShape{"struct InterchangeDocument", kDocumentFields};

JsonResult<InterchangeField> read_field(JsonSource& src) {
  return read_record<InterchangeField>(src, kFieldShape, [](JsonSource& s, std::size_t i, InterchangeField& f) {
    switch (i) {
      case 0:
        return assign_json(read_json_string(s), f.name);
      case 1:
        return assign_json(read_json_string(s), f.type);
      default:
        // Position 2, "required", is the one member of a field that is read as a boolean; the
        // other two are strings.
        return assign_json(read_json_bool(s), f.required);
    }
  });
}

// The first three positions are strings. The default is "fields", a nested list whose entries each
// go through read_field.
JsonResult<InterchangeNodeModel> read_node_model(JsonSource& src) {
  return read_record<InterchangeNodeModel>(src, kNodeModelShape,
                                           [](JsonSource& s, std::size_t i, InterchangeNodeModel& m) -> JsonStatus {
                                             switch (i) {
                                               case 0:
                                                 return assign_json(read_json_string(s), m.name);
                                               case 1:
                                                 return assign_json(read_json_string(s), m.id_field);
                                               case 2:
                                                 return assign_json(read_json_string(s), m.id_type);
                                               default:
                                                 return read_list(s, m.fields, read_field);
                                             }
                                           });
}

// "from" and "to" sit at positions 1 and 2, which moves "id_field" from position 1 in a node model
// to position 3 here. The case numbers of the two readers are therefore not interchangeable.
JsonResult<InterchangeEdgeModel> read_edge_model(JsonSource& src) {
  return read_record<InterchangeEdgeModel>(src, kEdgeModelShape,
                                           [](JsonSource& s, std::size_t i, InterchangeEdgeModel& m) -> JsonStatus {
                                             switch (i) {
                                               case 0:
                                                 return assign_json(read_json_string(s), m.name);
                                               case 1:
                                                 return assign_json(read_json_string(s), m.from);
                                               case 2:
                                                 return assign_json(read_json_string(s), m.to);
                                               case 3:
                                                 return assign_json(read_json_string(s), m.id_field);
                                               case 4:
                                                 return assign_json(read_json_string(s), m.id_type);
                                               default:
                                                 return read_list(s, m.fields, read_field);
                                             }
                                           });
}

JsonResult<InterchangeIdentity> read_identity(JsonSource& src) {
  return read_record<InterchangeIdentity>(src, kIdentityShape,
                                          [](JsonSource& s, std::size_t i, InterchangeIdentity& d) {
                                            // Both members have the same type, so the conditional
                                            // yields the member itself and assign_json writes
                                            // straight into the record.
                                            return assign_json(read_json_string(s), i == 0 ? d.node : d.edge);
                                          });
}

JsonResult<InterchangeSchema> read_schema(JsonSource& src) {
  return read_record<InterchangeSchema>(src, kSchemaShape, [](JsonSource& s, std::size_t i, InterchangeSchema& d) {
    // Position 0 is "nodes", and the other position is "edges". Each list has its own element
    // reader, but both branches end in the same status type.
    return i == 0 ? read_list(s, d.nodes, read_node_model) : read_list(s, d.edges, read_edge_model);
  });
}

// The id is read as a signed 64-bit integer, the counterpart of w.i64 in write_data. The props go
// through read_props, which accepts any object.
JsonResult<InterchangeNode> read_node(JsonSource& src) {
  return read_record<InterchangeNode>(src, kNodeShape, [](JsonSource& s, std::size_t i, InterchangeNode& n) {
    switch (i) {
      case 0:
        return assign_json(read_json_i64(s), n.id);
      case 1:
        return assign_json(read_json_string(s), n.model);
      default:
        return read_props(s, n.props);
    }
  });
}

// Both ends are read as plain integers, at positions 2 and 3. They are not compared with the ids
// of the nodes here, so the edge list may come before the node list in the input.
JsonResult<InterchangeEdge> read_edge(JsonSource& src) {
  return read_record<InterchangeEdge>(src, kEdgeShape, [](JsonSource& s, std::size_t i, InterchangeEdge& e) {
    switch (i) {
      case 0:
        return assign_json(read_json_i64(s), e.id);
      case 1:
        return assign_json(read_json_string(s), e.model);
      case 2:
        return assign_json(read_json_i64(s), e.from);
      case 3:
        return assign_json(read_json_i64(s), e.to);
      default:
        return read_props(s, e.props);
    }
  });
}

JsonResult<InterchangeData> read_data(JsonSource& src) {
  return read_record<InterchangeData>(src, kDataShape, [](JsonSource& s, std::size_t i, InterchangeData& d) {
    return i == 0 ? read_list(s, d.nodes, read_node) : read_list(s, d.edges, read_edge);
  });
}

}  // namespace

// Each value follows its key, and each begin call has its matching end call; an added member has
// to keep that pairing. The text is taken from the writer only after the outermost object is
// closed.
std::string write_interchange_json(const InterchangeDocument& document) {
  JsonWriter w(JsonLayout::Pretty);
  w.begin_object();
  w.key("format");
  w.string(document.format);
  w.key("version");
  w.u64(document.version);
  w.key("kind");
  w.string(document.kind);
  w.key("identity");
  w.begin_object();
  w.key("node");
  w.string(document.identity.node);
  w.key("edge");
  w.string(document.identity.edge);
  w.end_object();
  w.key("schema");
  write_schema(w, document.schema);
  w.key("data");
  write_data(w, document.data);
  w.end_object();
  return w.take();
}

// Takes the document by value: a caller that moves it in gives up its strings and props without a
// copy, and one that passes a named document keeps its own intact.
GraphValue interchange_document_to_value(InterchangeDocument document) {
  GraphValue identity = ObjectBuilder()
                            .add("node", text(std::move(document.identity.node)))
                            .add("edge", text(std::move(document.identity.edge)))
                            .done();
  return ObjectBuilder()
      .add("format", text(std::move(document.format)))
      .add("version", GraphValue::unsigned_integer(document.version))
      .add("kind", text(std::move(document.kind)))
      .add("identity", std::move(identity))
      .add("schema", schema_value(std::move(document.schema)))
      .add("data", data_value(std::move(document.data)))
      .done();
}

// The top of the reading chain: each nested part is read completely by its own reader before it is
// assigned, and the first error ends the whole read. The texts of format and kind and the version
// number are stored as they come, not compared with expected values.
JsonResult<InterchangeDocument> read_interchange_document(JsonSource& src) {
  return read_record<InterchangeDocument>(src, kDocumentShape,
                                          [](JsonSource& s, std::size_t i, InterchangeDocument& d) -> JsonStatus {
                                            switch (i) {
                                              case 0:
                                                return assign_json(read_json_string(s), d.format);
                                              case 1:
                                                // The version is read as an unsigned 32-bit number,
                                                // unlike the ids, which are signed 64-bit.
                                                return assign_json(read_json_u32(s), d.version);
                                              case 2:
                                                return assign_json(read_json_string(s), d.kind);
                                              case 3:
                                                return assign_json(read_identity(s), d.identity);
                                              case 4:
                                                return assign_json(read_schema(s), d.schema);
                                              default:
                                                return assign_json(read_data(s), d.data);
                                            }
                                          });
}

// Runs the same reader over text that a GraphValueSource can drive over values in memory, so a
// change to the accepted members applies to both inputs.
JsonResult<InterchangeDocument> parse_interchange_json(std::string_view text) {
  return read_json_text(text, read_interchange_document);
}

}  // namespace kiv
