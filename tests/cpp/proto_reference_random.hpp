/*
 * Builds test messages through protobuf reflection, so the schema's descriptors decide which
 * fields exist and no message type is written out by hand. A caller looks up a descriptor, creates
 * an empty message from it and passes that to a filler, which walks the fields and recurses into
 * nested messages. All random choices draw from one generator held by the filler, so a message
 * depends on the seed and on everything drawn before it.
 */
#pragma once

// Random messages of the protobuf library's reference classes of kiv.service.v1, for the tests
// that compare our codec with the library or feed it mutated replies.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "kiv/service/v1/workspace_service.pb.h"

namespace kiv::service::testing {

namespace gp = google::protobuf;

// The reference descriptor of a message of the package, by its name.
inline const gp::Descriptor* reference_descriptor(std::string_view name) {
  // Touch the generated classes so that their descriptors are registered.
  static const auto* anchor = &kiv::service::v1::WorkspaceRuntimeResponse::default_instance();
  (void)anchor;
  // The result is null for a name the pool doesn't know, so check it before creating a message
  // from it.
  return gp::DescriptorPool::generated_pool()->FindMessageTypeByName("kiv.service.v1." + std::string(name));
}

// The factory keeps the prototype; the caller owns the new message.
inline std::unique_ptr<gp::Message> new_reference(const gp::Descriptor* d) {
  return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Fills reference messages with random content: every kind of field, oneof cases, extreme
// integers, NaN and signed zeros, multi-byte UTF-8, unknown enum values and, on request,
// unknown fields of every wire type.
class RandomFiller {
 public:
  // Values are reduced with plain modulo, not standard distributions, whose results may differ
  // between library implementations.
  explicit RandomFiller(std::uint64_t seed) : rng_(seed) {}

  // Callers start at depth 0. Nested calls pass false for unknown_fields, so only the outermost
  // message gets them.
  void fill(gp::Message& m, int depth, bool unknown_fields) {
    const gp::Descriptor* d = m.GetDescriptor();
    for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
      const gp::OneofDescriptor* o = d->oneof_decl(i);  // the real oneofs come first
      // The extra value means no case: with three cases, picks 0 to 2 set one and 3 leaves the
      // oneof empty.
      const int pick = below(o->field_count() + 1);
      if (pick < o->field_count()) set_one(m, o->field(pick), depth);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      // An optional field's synthetic oneof isn't a real one, so such fields continue to the
      // presence branch below.
      if (f->real_containing_oneof() != nullptr) continue;
      if (f->is_repeated()) {
        // Up to three elements, and none below depth 4, which stops recursion through repeated
        // messages.
        const int n = depth > 4 ? 0 : below(4);
        for (int k = 0; k < n; ++k) add_one(m, f, depth);
      } else if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE || f->has_presence()) {
        // Set two times in three; beyond depth 4 only non-message fields are still set.
        if (below(3) != 0 && (depth <= 4 || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE)) {
          set_one(m, f, depth);
        }
      } else if (below(4) != 0) {
        set_one(m, f, depth);
      }
    }
    if (unknown_fields && below(2) == 0) {
      gp::UnknownFieldSet* unknown = m.GetReflection()->MutableUnknownFields(&m);
      // The five records use consecutive numbers, between 20 and 123 overall.
      const int number = 20 + below(100);
      unknown->AddVarint(number, u64());
      unknown->AddFixed32(number + 1, static_cast<std::uint32_t>(u64()));
      unknown->AddFixed64(number + 2, u64());
      unknown->AddLengthDelimited(number + 3, text());
      unknown->AddGroup(number + 4)->AddVarint(1, u64());
    }
  }

 private:
  // Gives 0 to n - 1; n must be positive.
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  std::uint64_t u64() {
    switch (below(5)) {
      case 0:
        return 0;
      case 1:
        return rng_() % 300;
      case 2:
        // The top three values, which become -1, -2 or -3 when cast to a signed type.
        return ~std::uint64_t{0} - rng_() % 3;
      case 3:
        return std::uint64_t{1} << below(64);
      default:
        return rng_();
    }
  }
  double f64() {
    switch (below(6)) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return std::numeric_limits<double>::quiet_NaN();
      case 3:
        return -std::numeric_limits<double>::infinity();
      case 4:
        return static_cast<double>(static_cast<std::int64_t>(u64())) / 8;
      // Exact eighths: 5 gives 0.625, and an all-ones draw gives -0.125.
      default:
        // Any bit pattern can appear, including NaN payloads, so compare results by their bits.
        return std::bit_cast<double>(rng_());
    }
  }
  std::int32_t enum_value() {
    switch (below(4)) {
      case 0:
        return -static_cast<std::int32_t>(rng_() % 1000);
      case 1:
        return static_cast<std::int32_t>(rng_());
      default:
        return below(5);
    }
  }
  std::string text() {
    // Each piece is complete UTF-8, so any concatenation stays valid. The draw below must match
    // the ten entries.
    static const char* const kPieces[] = {"a", "Z", "_", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F",
                                          "0", ""};
    std::string out;
    const int n = below(3) == 0 ? 0 : below(12);
    for (int i = 0; i < n; ++i) out += kPieces[below(10)];
    return out;
  }

  void set_one(gp::Message& m, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_INT32:
        return r->SetInt32(&m, f, static_cast<std::int32_t>(u64()));
      case gp::FieldDescriptor::CPPTYPE_INT64:
        return r->SetInt64(&m, f, static_cast<std::int64_t>(u64()));
      case gp::FieldDescriptor::CPPTYPE_UINT32:
        return r->SetUInt32(&m, f, static_cast<std::uint32_t>(u64()));
      case gp::FieldDescriptor::CPPTYPE_UINT64:
        return r->SetUInt64(&m, f, u64());
      case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        return r->SetDouble(&m, f, f64());
      case gp::FieldDescriptor::CPPTYPE_FLOAT:
        return r->SetFloat(&m, f, static_cast<float>(f64()));
      case gp::FieldDescriptor::CPPTYPE_BOOL:
        return r->SetBool(&m, f, below(2) == 0);
      case gp::FieldDescriptor::CPPTYPE_ENUM:
        return r->SetEnumValue(&m, f, enum_value());
      case gp::FieldDescriptor::CPPTYPE_STRING:
        return r->SetString(&m, f, text());
      case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage marks the field present even if the nested fill sets nothing.
        return fill(*r->MutableMessage(&m, f), depth + 1, false);
    }
  }

  void add_one(gp::Message& m, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = m.GetReflection();
    if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_STRING) return r->AddString(&m, f, text());
    // Repeated scalars and enums have no branch here; a schema that adds one fails this assertion.
    ASSERT_EQ(f->cpp_type(), gp::FieldDescriptor::CPPTYPE_MESSAGE) << f->full_name();
    fill(*r->AddMessage(&m, f), depth + 1, false);
  }

  std::mt19937_64 rng_;
};

}  // namespace kiv::service::testing
