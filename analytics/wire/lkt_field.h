/*
 * Each record operation is a generic template that walks the record's fields() list and, per
 * field, picks its handling at compile time from the field's C++ type through if constexpr and the
 * IsOptional, IsVector and IsDict traits. The same walk drives the binary writer and reader on
 * LKTBinaryProtocol, the required-field check, the platform::Value archive keyed by field name,
 * the text description and equality. Nested records, map values and list elements recurse through
 * their own write, read, encode and description. Writer and reader both take a field's wire type
 * from wireType, so a field is read back only when the announced type matches it.
 */
#pragma once
// Shared machinery of the wire records: a field is a value with a "set" flag; each record lists
// its fields once (id, name, required, member) in visitFields(), and writing, reading,
// validation, archiving and description are derived from that list here.
//
// Field value types: std::optional<std::string> (string; nullopt is nil), std::optional<Bytes>
// (binary), int32_t (i32), int64_t (i64), std::optional<Record> (struct),
// std::optional<LKTDict<Record>> (map of text to struct), std::optional<std::vector<Record>>
// (list of struct).

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/wire/lkt_protocol.h"

namespace larkspur {

// An insertion-ordered map, so entries are written, archived and described in the order they were
// added or read.
template <typename T>
using LKTDict = nlohmann::ordered_map<std::string, T>;

// value starts value-initialized (0 or nullopt) and isSet starts false; the flag is what marks the
// field present, so a set 0 and an unset field differ on the wire and in equality.
template <typename T>
struct LKTField {
  T value{};
  bool isSet = false;
};

// Getter, setter (sets the flag), IsSet query and unset (clears value and flag) of one field.
#define LKT_FIELD(Type, name, Name)                  \
 public:                                             \
  const Type& name() const { return name##_.value; } \
  void set##Name(Type value) {                       \
    name##_.value = std::move(value);                \
    name##_.isSet = true;                            \
  }                                                  \
  bool name##IsSet() const { return name##_.isSet; } \
  void unset##Name() { name##_ = LKTField<Type>{}; } \
                                                     \
 private:                                            \
  LKTField<Type> name##_;

// The operations every record offers, each derived from the record's field list, which the
// record gives once as `template <typename Self, typename Visitor> static void fields(Self&,
// Visitor&)` calling visit(id, name, required, field) per field in id order.
#define LKT_RECORD_OPERATIONS(Record)                                                                              \
 public:                                                                                                           \
  void write(LKTBinaryProtocol& protocol) const { wire::writeRecord(*this, protocol); }                            \
  void read(LKTBinaryProtocol& protocol) { wire::readRecord(*this, protocol); }                                    \
  void validate() const { wire::validateRecord(*this); }                                                           \
  platform::Value encode() const { return wire::archiveRecord(*this); }                                            \
  static Record decode(const platform::Value& archive) { return wire::unarchiveRecord<Record>(archive); }          \
  std::string description() const { return wire::describeRecord(*this); }                                          \
  bool operator==(const Record& other) const { return wire::equalRecords(*this, other); }                          \
  friend std::ostream& operator<<(std::ostream& out, const Record& record) { return out << record.description(); } \
  template <typename Visitor>                                                                                      \
  void visitFields(Visitor&& visit) const {                                                                        \
    fields(*this, visit);                                                                                          \
  }                                                                                                                \
  template <typename Visitor>                                                                                      \
  void visitFieldsMutable(Visitor&& visit) {                                                                       \
    fields(*this, visit);                                                                                          \
  }

namespace wire {

using apache::thrift::protocol::T_I32;
using apache::thrift::protocol::T_I64;
using apache::thrift::protocol::T_LIST;
using apache::thrift::protocol::T_MAP;
using apache::thrift::protocol::T_STOP;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::T_STRUCT;

// These traits steer the if constexpr chains below to the optional, list and map branches; the
// partial specializations match exactly std::optional, std::vector and LKTDict.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsDict : std::false_type {};
template <typename T>
struct IsDict<LKTDict<T>> : std::true_type {};

// ---- the wire type of a field ----
template <typename T>
constexpr LKTType wireType() {
  // Only int32_t and int64_t are stored bare; every other field type is an std::optional whose
  // value_type picks the branch, e.g. std::optional<LKTDict<LKTIdSnapshot>> gives T_MAP and
  // std::optional<LKTImprintValue> gives T_STRUCT.
  if constexpr (std::is_same_v<T, int32_t>) {
    return T_I32;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return T_I64;
  } else {
    using Inner = typename T::value_type;
    // Text and binary share T_STRING, so a field of either kind accepts the other's encoding when
    // read.
    if constexpr (std::is_same_v<Inner, std::string> || std::is_same_v<Inner, Bytes>) {
      return T_STRING;
    } else if constexpr (IsDict<Inner>::value) {
      return T_MAP;
    } else if constexpr (IsVector<Inner>::value) {
      return T_LIST;
    } else {
      return T_STRUCT;
    }
  }
}

// ---- writing ----
template <typename T>
void writeValue(LKTBinaryProtocol& protocol, const T& value) {
  if constexpr (std::is_same_v<T, int32_t>) {
    protocol.writeI32(value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    protocol.writeI64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    protocol.writeString(value);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    protocol.writeBytes(value);
  } else if constexpr (IsDict<T>::value) {
    // The map header always announces text keys and struct values, then each key string is
    // followed by its record.
    protocol.writeMapBegin(T_STRING, T_STRUCT, static_cast<uint32_t>(value.size()));
    for (const auto& [key, record] : value) {
      protocol.writeString(key);
      record.write(protocol);
    }
    protocol.writeMapEnd();
  } else if constexpr (IsVector<T>::value) {
    // Lists always announce T_STRUCT elements, since every list field holds records.
    protocol.writeListBegin(T_STRUCT, static_cast<uint32_t>(value.size()));
    for (const auto& record : value) record.write(protocol);
    protocol.writeListEnd();
  } else {
    // Any other type is a nested record, which writes its own struct begin, fields and stop byte.
    value.write(protocol);
  }
}

// Writes a field when its flag is on and, for object fields, its value is not nil.
template <typename T>
void writeField(LKTBinaryProtocol& protocol, int16_t id, const char* name, const LKTField<T>& field) {
  // Unset fields produce no bytes; a set but nil optional is skipped the same way, so a reader of
  // these bytes leaves it unset.
  if (!field.isSet) return;
  if constexpr (IsOptional<T>::value) {
    if (!field.value) return;
    // Field header is the type byte and the 16-bit id; the binary protocol does not put the name
    // on the wire.
    protocol.writeFieldBegin(name, wireType<T>(), id);
    writeValue(protocol, *field.value);
  } else {
    protocol.writeFieldBegin(name, wireType<T>(), id);
    writeValue(protocol, field.value);
  }
  protocol.writeFieldEnd();
}

template <typename Record>
void writeRecord(const Record& record, LKTBinaryProtocol& protocol) {
  // Fields go out in the id order of fields(), then the stop byte that ends the struct for the
  // reader.
  withLayerExceptions([&] {
    protocol.writeStructBegin(Record::kStructName);
    record.visitFields(
        [&](int16_t id, const char* name, bool, const auto& field) { writeField(protocol, id, name, field); });
    protocol.writeFieldStop();
    protocol.writeStructEnd();
  });
}

// ---- reading ----
template <typename T>
void readValue(LKTBinaryProtocol& protocol, T& value) {
  if constexpr (std::is_same_v<T, int32_t>) {
    protocol.readI32(value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    protocol.readI64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    protocol.readString(value);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    protocol.readBytes(value);
  } else if constexpr (IsDict<T>::value) {
    // The header's key and value types are not examined: entries are text keys and records.
    // The announced count is trusted only as far as the bytes left allow (checked on read).
    LKTType keyType, valueType;
    uint32_t count = 0;
    // readMapBegin has already rejected a negative count, one above the container limit, and one
    // needing more than two bytes per entry beyond those left.
    protocol.readMapBegin(keyType, valueType, count);
    for (uint32_t i = 0; i < count; ++i) {
      std::string key;
      protocol.readString(key);
      typename T::mapped_type record;
      record.read(protocol);
      value[key] = std::move(record);  // a repeated key keeps the last value
    }
    protocol.readMapEnd();
  } else if constexpr (IsVector<T>::value) {
    LKTType elementType;
    uint32_t count = 0;
    // The element type byte is read but not compared; each element is decoded as the list's record
    // type.
    protocol.readListBegin(elementType, count);
    for (uint32_t i = 0; i < count; ++i) {
      typename T::value_type record;
      record.read(protocol);
      value.push_back(std::move(record));
    }
    protocol.readListEnd();
  } else {
    // A nested record reads its own fields up to its stop byte.
    value.read(protocol);
  }
}

template <typename T>
void readField(LKTBinaryProtocol& protocol, LKTField<T>& field) {
  if constexpr (IsOptional<T>::value) {
    typename T::value_type value{};
    // On a throw part-way, the field keeps what it had before; the record keeps earlier fields.
    readValue(protocol, value);
    field.value = std::move(value);
  } else {
    // Bare integers are also read into a local and assigned only after the read succeeds.
    T value{};
    readValue(protocol, value);
    field.value = value;
  }
  // The flag is set only after a complete read, so a field whose read threw keeps its old flag.
  field.isSet = true;
}

template <typename Record>
void readRecord(Record& record, LKTBinaryProtocol& protocol) {
  withLayerExceptions([&] {
    // Counts nesting depth on the protocol while this record is read, so overly deep nesting fails
    // with Thrift's depth error instead of recursing without bound.
    apache::thrift::protocol::TInputRecursionTracker depth(protocol);
    std::string name;
    protocol.readStructBegin(name);
    for (;;) {
      LKTType type;
      int16_t id = 0;
      // name is only scratch here; the binary reader clears it, since no field names are on the
      // wire.
      protocol.readFieldBegin(name, type, id);
      if (type == T_STOP) break;
      bool handled = false;
      record.visitFieldsMutable([&](int16_t fieldId, const char*, bool, auto& field) {
        using T = std::decay_t<decltype(field.value)>;
        // A field matches only on both id and wire type, e.g. id 5 arriving as T_STRING in an
        // envelope, whose ts_secs is T_I32, matches nothing and falls through to the skip.
        if (handled || fieldId != id || type != wireType<T>()) return;
        handled = true;
        readField(protocol, field);
      });
      // Unmatched fields are skipped by type, so their bytes are consumed and reading goes on with
      // the next field header.
      if (!handled) apache::thrift::protocol::skip(protocol, type);
      protocol.readFieldEnd();
    }
    protocol.readStructEnd();
  });
}

// ---- validation ----
template <typename Record>
void validateRecord(const Record& record) {
  // Reports only the first missing required field in id order, e.g. an envelope lacking both
  // signature and guid fails naming 'signature'; presence is the set flag, so a required field set
  // to nil passes.
  const char* missing = nullptr;
  record.visitFields([&](int16_t, const char* name, bool required, const auto& field) {
    if (!missing && required && !field.isSet) missing = name;
  });
  if (missing) throw LKTProtocolException(std::string("Required field '") + missing + "' is not set.");
}

// ---- archiving (keyed, under the field names) ----
template <typename T>
platform::Value archiveValue(const T& value) {
  // Integers and text go straight into the archive value; binary goes through platform::dataValue.
  if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, std::string>) {
    return platform::Value(value);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return platform::dataValue(value);
  } else if constexpr (IsDict<T>::value) {
    platform::Value object = platform::Value::object();
    for (const auto& [key, record] : value) object[key] = record.encode();
    return object;
  } else if constexpr (IsVector<T>::value) {
    platform::Value array = platform::Value::array();
    for (const auto& record : value) array.push_back(record.encode());
    return array;
  } else {
    return value.encode();
  }
}

template <typename T>
bool unarchiveValue(const platform::Value& archived, T& value) {
  if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
    auto number = platform::integerOf(archived);
    if (!number) return false;
    value = static_cast<T>(*number);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!archived.is_string()) return false;
    value = archived.get<std::string>();
    return true;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    auto bytes = platform::bytesOf(archived);
    if (!bytes) return false;
    value = std::move(*bytes);
    return true;
  } else if constexpr (IsDict<T>::value) {
    // A wrong kind of value returns false, which leaves that field unset rather than failing the
    // whole record.
    if (!archived.is_object()) return false;
    for (const auto& [key, item] : archived.items()) value[key] = T::mapped_type::decode(item);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!archived.is_array()) return false;
    for (const auto& item : archived) value.push_back(T::value_type::decode(item));
    return true;
  } else {
    if (!archived.is_object()) return false;
    value = T::decode(archived);
    return true;
  }
}

template <typename Record>
platform::Value archiveRecord(const Record& record) {
  platform::Value archive = platform::Value::object();
  record.visitFields([&](int16_t, const char* name, bool, const auto& field) {
    // Unset fields and nil optionals get no key, so the archive names only fields that are set and
    // non-nil.
    if (!field.isSet) return;
    if constexpr (IsOptional<std::decay_t<decltype(field.value)>>::value) {
      if (field.value) archive[name] = archiveValue(*field.value);
    } else {
      archive[name] = archiveValue(field.value);
    }
  });
  return archive;
}

template <typename Record>
Record unarchiveRecord(const platform::Value& archive) {
  // Starts from a default record, so each field that is absent, null or of the wrong kind in the
  // archive stays unset.
  Record record;
  record.visitFieldsMutable([&](int16_t, const char* name, bool, auto& field) {
    const platform::Value& archived = platform::memberOf(archive, name);
    if (archived.is_null()) return;
    using T = std::decay_t<decltype(field.value)>;
    if constexpr (IsOptional<T>::value) {
      // Optionals are decoded into a local first, so a failed decode leaves the field nullopt and
      // its flag off.
      typename T::value_type value{};
      if (!unarchiveValue(archived, value)) return;
      field.value = std::move(value);
    } else {
      // For bare integers a failed conversion returns before anything is written, and the flag
      // stays off.
      if (!unarchiveValue(archived, field.value)) return;
    }
    field.isSet = true;
  });
  return record;
}

// ---- description ----
std::string describeBytes(const Bytes& bytes);

template <typename T>
std::string describeValue(const T& value) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + value + "\"";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return "\"" + describeBytes(value) + "\"";
  } else if constexpr (IsDict<T>::value) {
    std::string text = "{";
    // Each entry goes on its own indented line as "key = description;"; an empty map gives just
    // "{}".
    for (const auto& [key, record] : value) text += "\n    " + key + " = " + record.description() + ";";
    return text + (value.empty() ? "}" : "\n}");
  } else if constexpr (IsVector<T>::value) {
    std::string text = "(";
    // Elements are comma-separated, one per indented line; an empty list gives "()".
    for (size_t i = 0; i < value.size(); ++i) text += (i ? ",\n    " : "\n    ") + value[i].description();
    return text + (value.empty() ? ")" : "\n)");
  } else {
    return value.description();
  }
}

template <typename T>
std::string describeField(const LKTField<T>& field) {
  if constexpr (IsOptional<T>::value) {
    if (!field.value) {
      // Strings and binary show nil between quotation marks; records, maps and lists bare.
      constexpr bool quoted = wireType<T>() == T_STRING;
      return quoted ? "\"(null)\"" : "(null)";
    }
    return describeValue(*field.value);
  } else {
    return describeValue(field.value);
  }
}

template <typename Record>
std::string describeRecord(const Record& record) {
  // Produces Name(field:value,...) over every field in id order, set or not, e.g.
  // IdSnapshot(identity:"a",ts:5,version:1); unset integers show 0 and unset optionals show
  // (null).
  std::string text = std::string(Record::kDisplayName) + "(";
  bool first = true;
  record.visitFields([&](int16_t, const char* name, bool, const auto& field) {
    if (!first) text += ",";
    first = false;
    text += name;
    text += ":";
    text += describeField(field);
  });
  return text + ")";
}

// The set flags in id order, e.g. "101" (for equality, which compares flags too).
template <typename Record>
std::string setFlags(const Record& record) {
  std::string flags;
  record.visitFields([&](int16_t, const char*, bool, const auto& field) { flags += field.isSet ? '1' : '0'; });
  return flags;
}

// Field-by-field equality, set flags included.
template <typename Record>
bool equalRecords(const Record& a, const Record& b) {
  // Flags are compared first because archives omit unset and nil fields alike, e.g. an unset
  // checksum and one set to nullopt give equal archives but flags "0" and "1".
  return setFlags(a) == setFlags(b) && archiveRecord(a) == archiveRecord(b);
}

}  // namespace wire
}  // namespace larkspur
