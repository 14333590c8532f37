// Checks our codec against the protobuf library's own classes generated from the schema files:
// random messages written by the library decode with our reader to the same content and our
// writer gives back the library's bytes.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "kiv/service/v1/workspace_service.pb.h"
#include "proto_reference_random.hpp"
#include "proto_message_list.hpp"
#include "proto_test_support.hpp"
#include "wire/message_codec.hpp"

namespace kiv::service {
namespace {

namespace gp = google::protobuf;
using namespace kiv::service::testing;

// ---- comparing our message with the reference ----

template <class T>
constexpr gp::FieldDescriptor::CppType cpp_type_of() {
  using C = gp::FieldDescriptor;
  if constexpr (wire::Message<T>) return C::CPPTYPE_MESSAGE;
  else if constexpr (std::is_enum_v<T>) return C::CPPTYPE_ENUM;
  else if constexpr (std::is_same_v<T, std::string>) return C::CPPTYPE_STRING;
  else if constexpr (std::is_same_v<T, bool>) return C::CPPTYPE_BOOL;
  else if constexpr (std::is_same_v<T, std::int64_t>) return C::CPPTYPE_INT64;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return C::CPPTYPE_UINT64;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return C::CPPTYPE_UINT32;
  else if constexpr (std::is_same_v<T, std::int32_t>) return C::CPPTYPE_INT32;
  else return C::CPPTYPE_DOUBLE;
}

template <wire::Message M>
void expect_same(const M& mine, const gp::Message& ref, const std::string& where);

// One value of ours against the reference's singular field `f`, or its element `index`.
template <class T>
void expect_value(const T& mine, const gp::Message& ref, const gp::FieldDescriptor* f, int index,
                  const std::string& where) {
  const gp::Reflection* r = ref.GetReflection();
  ASSERT_EQ(f->cpp_type(), cpp_type_of<T>()) << where;
  const bool rep = index >= 0;
  if constexpr (wire::Message<T>) {
    expect_same(mine, rep ? r->GetRepeatedMessage(ref, f, index) : r->GetMessage(ref, f), where + "." + f->name());
  } else if constexpr (std::is_enum_v<T>) {
    EXPECT_EQ(std::to_underlying(mine), r->GetEnumValue(ref, f)) << where;
  } else if constexpr (std::is_same_v<T, std::string>) {
    EXPECT_EQ(mine, rep ? r->GetRepeatedString(ref, f, index) : r->GetString(ref, f)) << where;
  } else if constexpr (std::is_same_v<T, bool>) {
    EXPECT_EQ(mine, r->GetBool(ref, f)) << where;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    EXPECT_EQ(mine, r->GetInt64(ref, f)) << where;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    EXPECT_EQ(mine, r->GetUInt64(ref, f)) << where;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    EXPECT_EQ(mine, r->GetUInt32(ref, f)) << where;
  } else {
    static_assert(std::is_same_v<T, double>);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(mine), std::bit_cast<std::uint64_t>(r->GetDouble(ref, f))) << where;
  }
}

template <class M, class T>
void expect_field(const M& mine, const wire::Field<M, T>& entry, const gp::Message& ref, const std::string& where) {
  const gp::Descriptor* d = ref.GetDescriptor();
  const gp::Reflection* r = ref.GetReflection();
  const T& value = mine.*entry.member;
  const std::string at = where + "." + std::string(entry.name);
  if constexpr (wire::IsOneof<T>::value) {
    const gp::OneofDescriptor* o = d->FindOneofByName(std::string(entry.name));
    ASSERT_NE(o, nullptr) << at;
    ASSERT_EQ(o->field_count() + 1, static_cast<int>(std::variant_size_v<T>)) << at;
    const gp::FieldDescriptor* set = r->GetOneofFieldDescriptor(ref, o);
    const std::size_t index = set ? static_cast<std::size_t>(set->number()) - entry.number + 1 : 0;
    ASSERT_EQ(value.index(), index) << at;
    std::visit(
        [&]<class C>(const C& alternative) {
          if constexpr (!std::is_same_v<C, std::monostate>) expect_value(alternative, ref, set, -1, at);
        },
        value);
  } else {
    const gp::FieldDescriptor* f = d->FindFieldByNumber(static_cast<int>(entry.number));
    ASSERT_NE(f, nullptr) << at;
    ASSERT_EQ(f->name(), entry.name) << at;
    if constexpr (wire::IsRepeated<T>::value) {
      ASSERT_TRUE(f->is_repeated()) << at;
      ASSERT_EQ(static_cast<int>(value.size()), r->FieldSize(ref, f)) << at;
      for (int i = 0; i < static_cast<int>(value.size()); ++i) {
        expect_value(value[static_cast<std::size_t>(i)], ref, f, i, at);
      }
    } else if constexpr (wire::IsOptional<T>::value) {
      ASSERT_TRUE(f->has_presence()) << at;
      ASSERT_EQ(value.has_value(), r->HasField(ref, f)) << at;
      if (value) expect_value(*value, ref, f, -1, at);
    } else {
      ASSERT_FALSE(f->has_presence() || f->is_repeated()) << at;
      expect_value(value, ref, f, -1, at);
    }
  }
}

template <wire::Message M>
void expect_same(const M& mine, const gp::Message& ref, const std::string& where) {
  ASSERT_EQ(ref.GetDescriptor()->name(), M::kName) << where;
  std::apply([&](const auto&... entry) { (expect_field(mine, entry, ref, where), ...); }, M::field_table());
}

// ---- the tests ----

TEST(ProtoReference, TablesMatchTheSchema) {
  std::set<std::string> ours;
  for_each_message([&]<class M>() {
    ours.insert(std::string(M::kName));
    const gp::Descriptor* d = reference_descriptor(M::kName);
    ASSERT_NE(d, nullptr) << M::kName;
    // Every field of the schema is one entry of our table (a oneof covers its cases).
    std::set<int> covered;
    std::apply(
        [&](const auto&... entry) {
          (
              [&] {
                for (int i = 0; i < d->field_count(); ++i) {
                  if (wire::covers(entry, static_cast<std::uint32_t>(d->field(i)->number()))) {
                    covered.insert(d->field(i)->number());
                  }
                }
              }(),
              ...);
        },
        M::field_table());
    EXPECT_EQ(static_cast<int>(covered.size()), d->field_count()) << M::kName;
    // The empty message agrees in everything.
    auto ref = new_reference(d);
    expect_same(M{}, *ref, std::string(M::kName));
  });
  // And every message of the package is one of ours.
  const gp::FileDescriptor* file = reference_descriptor("WorkspaceRuntimeResponse")->file();
  std::vector<const gp::FileDescriptor*> files = {file};
  for (int i = 0; i < file->dependency_count(); ++i) files.push_back(file->dependency(i));
  int count = 0;
  for (const auto* f : files) {
    for (int i = 0; i < f->message_type_count(); ++i, ++count) {
      EXPECT_TRUE(ours.contains(f->message_type(i)->name())) << f->message_type(i)->name();
    }
  }
  EXPECT_EQ(count, static_cast<int>(ours.size()));
}

// Random messages of every type: the library's bytes decode with our reader to the same content,
// our writer gives back the same bytes, and the library reads our bytes back to an equal message.
TEST(ProtoReference, RandomMessagesAgreeBothWays) {
  RandomFiller random(20261216);
  std::size_t total_bytes = 0;
  for_each_message([&]<class M>() {
    const gp::Descriptor* d = reference_descriptor(M::kName);
    ASSERT_NE(d, nullptr);
    for (int round = 0; round < 60; ++round) {
      auto ref = new_reference(d);
      random.fill(*ref, 0, false);
      std::string bytes;
      ASSERT_TRUE(ref->SerializeToString(&bytes));
      total_bytes += bytes.size();
      auto mine = wire::decode<M>(bytes);
      ASSERT_TRUE(mine) << M::kName << ": " << mine.error().display() << " for " << to_hex(bytes);
      expect_same(*mine, *ref, std::string(M::kName));
      const std::string ours = wire::encode(*mine);
      ASSERT_EQ(to_hex(ours), to_hex(bytes)) << M::kName;
      EXPECT_EQ(wire::encoded_length(*mine), bytes.size());
      auto back = new_reference(d);
      ASSERT_TRUE(back->ParseFromString(ours));
      // (compared through its bytes, since NaN values are not equal to themselves)
      EXPECT_EQ(to_hex(back->SerializeAsString()), to_hex(bytes)) << M::kName;
    }
  });
  // The random messages are not trivially small.
  EXPECT_GT(total_bytes, 100'000u);
}

// Two records of the same message one after the other, with unknown fields in between: our
// reader merges, replaces and skips the way the library does.
TEST(ProtoReference, ConcatenatedRecordsMergeLikeTheLibrary) {
  RandomFiller random(7);
  for_each_message([&]<class M>() {
    const gp::Descriptor* d = reference_descriptor(M::kName);
    ASSERT_NE(d, nullptr);
    for (int round = 0; round < 40; ++round) {
      auto first = new_reference(d);
      auto second = new_reference(d);
      random.fill(*first, 0, true);
      random.fill(*second, 0, true);
      const std::string bytes = first->SerializeAsString() + second->SerializeAsString();
      auto merged = new_reference(d);
      ASSERT_TRUE(merged->ParseFromString(bytes));
      auto mine = wire::decode<M>(bytes);
      ASSERT_TRUE(mine) << M::kName << ": " << mine.error().display();
      expect_same(*mine, *merged, std::string(M::kName));
    }
  });
}

}  // namespace
}  // namespace kiv::service
